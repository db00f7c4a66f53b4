// A half-installed content archive and short renders of the host tool: each render moves the install on and a
// few finish it.

#include "ShortRunInstall.h"
#include "ToolRun.h"

namespace vexley::test
{
TEST (InstallsAcrossShortRuns, EachHalfSecondRenderMovesAHalfInstalledArchiveOnAndAFewFinishIt)
{
    const TempFolder folder;
    juce::AudioBuffer<float> audio (2, 24000); // half a second
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.25f * (float) std::sin (0.05 * i));
    const auto input = folder / "in.wav";
    ASSERT_TRUE (writeWav (input, audio, 48000.0, 16));

    expectShortRunsFinishAHalfInstalledArchive (folder.get(), "process '" + input.getFullPathName() + "' '"
                                                                  + (folder / "out.wav").getFullPathName() + "'");
}
} // namespace vexley::test
