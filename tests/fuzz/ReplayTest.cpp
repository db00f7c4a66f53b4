// Replays every file under tests/fuzz/corpus/<target>/ (the seeds and every input that ever found a fault)
// through the same entry functions the fuzzers run.

#include "fuzz/FuzzTargets.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace vexley::fuzz
{
namespace
{
class FuzzCorpusReplay : public ::testing::TestWithParam<Target>
{
};

juce::File corpusFolder (const Target& target)
{
    return juce::File (VEXLEY_FUZZ_CORPUS_DIR).getChildFile (target.name);
}
} // namespace

TEST_P (FuzzCorpusReplay, EveryInputRunsAndKeepsItsPromises)
{
    const auto& target = GetParam();
    const auto inputs = corpusFolder (target).findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_FALSE (inputs.isEmpty()) << "no corpus for " << target.name;

    for (const auto& input : inputs)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (input.loadFileAsData (bytes)) << input.getFullPathName();

        checkFailureHandler() = [&] (const char* what) { ADD_FAILURE() << input.getFileName() << ": " << what; };
        EXPECT_EQ (target.entry (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()), 0) << input.getFileName();
        checkFailureHandler() = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P (Targets, FuzzCorpusReplay, ::testing::ValuesIn (allTargets()),
                          [] (const ::testing::TestParamInfo<Target>& info) { return std::string (info.param.name); });
} // namespace vexley::fuzz
