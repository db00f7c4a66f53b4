// A user's first instances with the factory presets installed as the main job installs them (this program's
// scratch system folder; HOME is a scratch folder too): every new instance plays "Default".

#include "support/HostTestSupport.h"

#include "hosttool/DemoAudio.h"

#include <algorithm>
#include <cstring>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

class FirstInstance : public LoadedPlugin
{
};

TEST_F (FirstInstance, PlaysTheDefaultFromTheFirstBlockSoEveryRenderIsTheSame)
{
    constexpr int block = 256;
    const AudioData input = makeDemoLoop (48000.0, 0.5);

    // A new instance as a host makes it, its state saved before it hears anything, then the input.
    const auto render = [&] (std::vector<Chunk>& savedFirst) {
        HostedEffect effect (library, 2, 48000.0);
        EXPECT_TRUE (effect.isValid()) << effect.errorText();
        EXPECT_EQ (effect.saveState (savedFirst), AAX_SUCCESS);
        return effect.processFile (input, block);
    };
    std::vector<Chunk> stateA, stateB;
    const AudioData a = render (stateA);
    const AudioData b = render (stateB);

    // The first block is the Default's sound already, not the input passing through a switched-off effect.
    ASSERT_EQ (a.numFrames(), input.numFrames());
    bool firstBlockChanged = false;
    for (size_t ch = 0; ch < a.channels.size(); ++ch)
        firstBlockChanged = firstBlockChanged || std::memcmp (a.channels[ch].data(), input.channels[ch].data(), block * sizeof (float)) != 0;
    EXPECT_TRUE (firstBlockChanged) << "the first block passed the input unchanged: the Default was not in place";
    EXPECT_GT (rms (a), 1.0e-3);

    EXPECT_TRUE (sameChunks (stateA, stateB)) << "two new instances saved different states";
    EXPECT_TRUE (bitIdentical (a, b)) << "two new instances rendered the same input differently";

    // Restored into another new instance, the saved state renders the same again.
    HostedEffect restored (library, 2, 48000.0);
    ASSERT_TRUE (restored.isValid()) << restored.errorText();
    EXPECT_EQ (restored.restoreState (stateA), std::vector<AAX_Result> (stateA.size(), AAX_SUCCESS));
    EXPECT_TRUE (bitIdentical (restored.processFile (input, block), a)) << "the restored state rendered differently";
}

// Every validation family the test command runs passes with the factory presets in place.
class ValidationWithFactoryPresets : public LoadedPlugin, public ::testing::WithParamInterface<std::string>
{
};

TEST_P (ValidationWithFactoryPresets, Passes)
{
    const auto report = runValidation (library, GetParam());
    std::string failures;
    for (const auto& f : report.failures)
        failures += "\n  " + f;
    EXPECT_TRUE (report.passed()) << GetParam() << ":" << failures;
}

INSTANTIATE_TEST_SUITE_P (Families, ValidationWithFactoryPresets,
                          ::testing::Values ("rates-and-blocks", "random-parameters", "non-finite-input", "background-restore", "bad-chunks",
                                             "two-instances"),
                          [] (const ::testing::TestParamInfo<std::string>& info) {
                              auto name = info.param;
                              std::replace (name.begin(), name.end(), '-', '_');
                              return name;
                          });
} // namespace vexley::test
