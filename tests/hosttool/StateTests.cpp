/*
 * Checks that a plug-in's state survives a save and restore through the host's chunk calls, and
 * that master bypass leaves audio untouched. State goes from parameters through saveState into a
 * list of chunks, then through restoreState into another instance, whose render is compared with a
 * reference. The comparisons are bit-exact, so both renders need the same input and block size,
 * and the effect must give repeatable output.
 */
#include "support/HostTestSupport.h"

#include "hosttool/DemoAudio.h"

#include <algorithm>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

class State : public LoadedPlugin
{
};

TEST_F (State, ChunksAreTheControlsThenTheProcessorState)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    auto* e = effect.effectParameters();
    int32_t count = 0;
    ASSERT_EQ (e->GetNumberOfChunks (&count), AAX_SUCCESS);
    EXPECT_EQ (count, 2);
    AAX_CTypeID id = 0;
    EXPECT_EQ (e->GetChunkIDFromIndex (0, &id), AAX_SUCCESS);
    EXPECT_EQ (id, AAX_FourCC ('e', 'l', 'c', 'k'));
    EXPECT_EQ (e->GetChunkIDFromIndex (1, &id), AAX_SUCCESS);
    EXPECT_EQ (id, AAX_FourCC ('j', 'u', 'c', 'e'));
    // Index 2 is one past the last chunk, so the valid indices are exactly 0 and 1.
    EXPECT_EQ (e->GetChunkIDFromIndex (2, &id), AAX_ERROR_INVALID_CHUNK_INDEX);

    // Asking for a chunk without asking for its size first gets nothing.
    std::vector<uint8_t> buffer (kAAX_ChunkHeaderSize + 4096, 0);
    EXPECT_EQ (e->GetChunk (AAX_FourCC ('j', 'u', 'c', 'e'), reinterpret_cast<AAX_SPlugInChunk*> (buffer.data())), AAX_ERROR_INCORRECT_CHUNK_SIZE);

    std::vector<Chunk> chunks;
    ASSERT_EQ (effect.saveState (chunks), AAX_SUCCESS);
    ASSERT_EQ (chunks.size(), 2u);
    EXPECT_EQ (chunks[0].name, "Complete Controls State");
    EXPECT_GT (chunks[1].data.size(), 0u);
}

TEST_F (State, RestoringIntoAFreshInstanceGivesIdenticalChunksAndOutput)
{
    const AudioData input = makeDemoLoop (48000.0, 0.5);
    std::vector<Chunk> saved, resaved;
    AudioData first, second;
    {
        HostedEffect effect (library, 2, 48000.0);
        ASSERT_TRUE (effect.isValid()) << effect.errorText();
        for (const auto& p : effect.parameters())
            if (p.id != "MasterBypassID")
                effect.setParameter (p.id, 0.3 + 0.5 * p.defaultValue * 0.9);
        ASSERT_TRUE (effect.settle());
        // Saved before rendering, so that processing can't influence the chunks; the fresh
        // instance below keeps the same order.
        ASSERT_EQ (effect.saveState (saved), AAX_SUCCESS);
        first = effect.processFile (input, 300);
    }
    {
        // The first instance is already destroyed here, so the saved chunks are what carries the
        // state across.
        HostedEffect fresh (library, 2, 48000.0);
        ASSERT_TRUE (fresh.isValid()) << fresh.errorText();
        std::vector<Chunk> defaults;
        fresh.saveState (defaults);
        // Guards the test itself: if the saved state equalled the defaults, a restore that did
        // nothing would still pass.
        EXPECT_FALSE (sameChunks (defaults, saved)) << "the test state equals the defaults";
        // Comparing with a vector of successes checks both that there is one result per chunk and
        // that each chunk was accepted.
        EXPECT_EQ (fresh.restoreState (saved), std::vector<AAX_Result> (saved.size(), AAX_SUCCESS));
        ASSERT_TRUE (fresh.settle()); // the plug-in applies a restored state on its own thread
        ASSERT_EQ (fresh.saveState (resaved), AAX_SUCCESS);
        second = fresh.processFile (input, 300);
    }
    EXPECT_TRUE (sameChunks (saved, resaved));
    EXPECT_TRUE (bitIdentical (first, second));
}

TEST_F (State, ARestoredStateIsHeardFromTheFirstBlockAfterItsChunkWasSet)
{
    const AudioData input = makeDemoLoop (48000.0, 0.3);
    std::vector<Chunk> saved;
    {
        HostedEffect source (library, 2, 48000.0);
        ASSERT_TRUE (source.isValid()) << source.errorText();
        for (const auto& p : source.parameters())
            if (p.id != "MasterBypassID")
                source.setParameter (p.id, 0.2 + 0.6 * p.defaultValue);
        ASSERT_TRUE (switchEffectOn (source));
        ASSERT_EQ (source.saveState (saved), AAX_SUCCESS);
    }

    // What the state sounds like once the plug-in has long been done with it.
    AudioData expected;
    {
        HostedEffect calm (library, 2, 48000.0);
        ASSERT_TRUE (calm.isValid()) << calm.errorText();
        // This instance gets to settle before it renders, which makes its output the reference for
        // the impatient host below.
        calm.restoreState (saved);
        ASSERT_TRUE (calm.settle());
        expected = calm.processFile (input, 128);
    }

    // A host plays as soon as SetChunk has returned: the state must be in place by then, not merely taken.
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    EXPECT_EQ (effect.restoreState (saved), std::vector<AAX_Result> (saved.size(), AAX_SUCCESS));
    // Nothing may come between the restore and this render: a settle() or idle() here would give
    // the plug-in time to catch up and void the test.
    const AudioData heard = effect.processFile (input, 128);
    // Looks at the first 128 samples of channel 0, one block at the size passed above, so that a
    // silent start is reported apart from other mismatches.
    const auto firstBlockSilent = std::all_of (heard.channels[0].begin(), heard.channels[0].begin() + 128, [] (float s) { return s == 0.0f; });
    EXPECT_FALSE (firstBlockSilent) << "the first block after the restore was silent";
    EXPECT_TRUE (bitIdentical (heard, expected));
}

TEST_F (State, MasterBypassPassesTheInputUnchanged)
{
    for (int channels : { 1, 2 })
    {
        HostedEffect effect (library, channels, 44100.0);
        ASSERT_TRUE (effect.isValid()) << effect.errorText();
        AudioData input = makeDemoLoop (44100.0, 0.3);
        // Matches the input to the effect's layout; for the mono pass this keeps just the first
        // channel.
        input.channels.resize ((size_t) channels);

        ASSERT_TRUE (switchEffectOn (effect));
        // Shows that the effect alters the signal first. Without this, an effect that was off
        // would pass the bypass check for the wrong reason.
        EXPECT_FALSE (bitIdentical (effect.processFile (input, 512), input)) << "the effect is not on";
        effect.setParameter ("MasterBypassID", 1.0);
        effect.idle();
        // The whole render must match from its first sample, so a fade into bypass or a tail left
        // by the previous render would fail here.
        EXPECT_TRUE (bitIdentical (effect.processFile (input, 512), input)) << channels << " channels";
        effect.setParameter ("MasterBypassID", 0.0);
        effect.idle();
        // Leaving bypass must bring the processing back on the same instance.
        EXPECT_FALSE (bitIdentical (effect.processFile (input, 512), input));
    }
}
} // namespace vexley::test
