/*
 * Drives the loaded plug-in as a host would and checks that the parameter list, the saved chunks,
 * the sound and the automation's counts tell the same story. Changes enter by three ways: a value
 * set by the host, a restored state and a MIDI program change. The counts are reset just before
 * the change, then the effect is idled or settled, and only then are values and counts read;
 * another order would mix in earlier requests or miss late ones. States made by one effect
 * instance are replayed into another, directly as chunks or through preset files under HOME.
 */
#include "support/HostTestSupport.h"

#include "aax/lib/AAX_CChunkDataParser.h"
#include "hosttool/DemoAudio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
// Unpacks the controls chunks with the AAX library's own parser and returns the record names in
// stored order. Other chunks are skipped, so a state without a controls chunk gives an empty list.
std::vector<std::string> controlsChunkNames (const std::vector<Chunk>& chunks)
{
    std::vector<std::string> names;
    for (const auto& c : chunks)
    {
        if (c.id != kAAX_ControlsChunkID)
            continue;
        // The parser expects header and data in one block of memory, while Chunk keeps only the
        // data. The zero fill leaves the header fields that are not set below at 0.
        std::vector<uint8_t> buffer (kAAX_ChunkHeaderSize + c.data.size(), 0);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (buffer.data());
        // The size counts the data alone, without the header; with the header included the parser
        // would be told of bytes past the end of the buffer.
        chunk->fSize = (int32_t) c.data.size();
        std::memcpy (chunk->fData, c.data.data(), c.data.size());
        AAX_CChunkDataParser parser;
        parser.LoadChunk (chunk);
        for (int32_t i = 0; i < parser.NumRecords(); ++i)
            names.push_back (parser.Record (i).mDataName.StdString());
    }
    return names;
}

// A program change is two bytes long: the status 0xC0, which is channel 1, and the program, which
// MIDI limits to 0 to 127. Timestamp 0 puts it at the start of the block.
AAX_CMidiPacket programChange (int program)
{
    AAX_CMidiPacket p {};
    p.mTimestamp = 0;
    p.mLength = 2;
    p.mData[0] = 0xC0;
    p.mData[1] = (uint8_t) program;
    return p;
}

// Keeps the order of the enumeration, so an index into the result is also an index into
// effect.parameters().
std::vector<double> valuesOf (HostedEffect& effect)
{
    std::vector<double> values;
    for (const auto& p : effect.parameters())
        values.push_back (p.value);
    return values;
}

// Compares position by position with room for rounding in the normalised values. Lists of
// different length are never the same, and two empty ones are.
bool sameValues (const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i] - b[i]) > 1.0e-6)
            return false;
    return true;
}

// A MIDI message travels only with an audio block, so this runs 64 samples of silence through the
// effect. Input and output share the same buffers, and the sound is dropped.
void sendProgramChange (HostedEffect& effect, int program)
{
    float left[64] = {}, right[64] = {};
    float* outs[2] = { left, right };
    const float* ins[2] = { left, right };
    effect.process (ins, outs, 64, { programChange (program) });
}
} // namespace

class Parameters : public LoadedPlugin
{
};

// The bypass belongs to the plug-in's AAX side and comes on top of the processor's parameters,
// hence the 1 in the expected count.
TEST_F (Parameters, EnumerationIsMasterBypassThenEveryProcessorParameter)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    const auto parameters = effect.parameters();
    // Stops the test on a wrong count, as the lines below index the first entry.
    ASSERT_EQ ((int) parameters.size(), 1 + processorParameterCount);

    EXPECT_EQ (parameters[0].id, "MasterBypassID");
    EXPECT_EQ (parameters[0].name, "Master Bypass");
    EXPECT_EQ (parameters[0].steps, 2);
    EXPECT_EQ (parameters[0].type, AAX_eParameterType_Discrete);
    EXPECT_EQ (parameters[0].defaultValue, 0.0);

    std::set<std::string> ids;
    std::vector<std::string> processorIDs;
    for (const auto& p : parameters)
    {
        // The insertion reports false when the ID is already in the set, which is how a duplicate
        // shows.
        EXPECT_TRUE (ids.insert (p.id).second) << "duplicate " << p.id;
        // At most 31 characters, so that an ID and its terminating zero fit in 32 bytes.
        EXPECT_LT (p.id.size(), 32u);
        EXPECT_FALSE (p.name.empty()) << p.id;
        EXPECT_GE (p.steps, 1) << p.id;
        EXPECT_GE (p.defaultValue, 0.0) << p.id;
        EXPECT_LE (p.defaultValue, 1.0) << p.id;
        EXPECT_GE (p.value, 0.0) << p.id;
        EXPECT_LE (p.value, 1.0) << p.id;
        if (p.id != "MasterBypassID")
            processorIDs.push_back (p.id);
    }
    // Both sides are sets: this checks that exactly the listed parameters were registered, the
    // bypass among them, but not in what order.
    EXPECT_EQ (effect.automation().registered(), ids);

    // The saved controls hold every processor parameter, in order, and never the bypass.
    std::vector<Chunk> state;
    ASSERT_EQ (effect.saveState (state), AAX_SUCCESS);
    // Vectors are compared here, so unlike the registration above the order counts too.
    EXPECT_EQ (controlsChunkNames (state), processorIDs);
}

// Follows one host change all the way round: into the parameter, through the automation, and into
// the sound.
TEST_F (Parameters, HostChangeReachesTheProcessorAndComesBackOnce)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    const auto parameters = effect.parameters();
    const std::string id = parameters[1].id;
    ASSERT_TRUE (switchEffectOn (effect)); // a switched-off effect hears no parameter
    const AudioData input = makeDemoLoop (48000.0, 0.2);
    const AudioData before = effect.processFile (input, 256);

    effect.automation().resetCounts();
    // Picks the far side of the range, at least 0.4 from the default: a default of 0.3 gives 0.9,
    // and one of 0.5 gives 0.1. A value too close might leave the sound as it was.
    const double target = parameters[1].defaultValue < 0.5 ? 0.9 : 0.1;
    ASSERT_EQ (effect.setParameter (id, target), AAX_SUCCESS);
    EXPECT_NEAR (effect.parameterValue (id), target, 1.0e-6);
    // An echo of the change would need a further round to show itself, so the count is read after
    // two.
    effect.idle();
    effect.idle();
    // One request (the host's own change going through the host), then quiet: no echo, no loop.
    EXPECT_EQ (effect.automation().requestCount (id), 1);
    // Starts at 2 because 0 is the bypass and 1 the parameter that was changed.
    for (size_t i = 2; i < parameters.size(); ++i)
        EXPECT_EQ (effect.automation().requestCount (parameters[i].id), 0) << parameters[i].id;
    // -1 lies outside the normalised range, so it cannot be mistaken for a shown value.
    double shown = -1.0;
    ASSERT_TRUE (effect.automation().shownValue (id, shown));
    EXPECT_NEAR (shown, target, 1.0e-6);

    // The same input and block size as the first run.
    const AudioData after = effect.processFile (input, 256);
    EXPECT_FALSE (bitIdentical (before, after)) << "the processor did not hear the change";
}

// Here the host restores only the processor's own state, so new parameter values can reach it only
// from the processor.
TEST_F (Parameters, ProcessorChangesReachTheHostOnceEach)
{
    // The processor changes its own parameters when it applies a restored state (on its own thread).
    std::vector<Chunk> changed;
    {
        // The inner scope destroys this effect before the one under test is made; only the saved
        // chunks outlive it.
        HostedEffect source (library, 2, 48000.0);
        ASSERT_TRUE (source.isValid()) << source.errorText();
        // Moves every parameter at least 0.25 from its default: 0.6 goes to 0.25, and 0.5 goes to
        // 0.75.
        for (const auto& p : source.parameters())
            if (p.id != "MasterBypassID")
                source.setParameter (p.id, p.defaultValue > 0.5 ? 0.25 : 0.75);
        // Settling comes before saving, so the state is taken once the changes are through.
        ASSERT_TRUE (source.settle());
        ASSERT_EQ (source.saveState (changed), AAX_SUCCESS);
    }
    // The controls chunk is left out. With it, the values could arrive by the host's route and the
    // test would prove nothing about the processor's.
    std::vector<Chunk> processorStateOnly;
    for (const auto& c : changed)
        if (c.id == AAX_FourCC ('j', 'u', 'c', 'e'))
            processorStateOnly.push_back (c);
    ASSERT_EQ (processorStateOnly.size(), 1u);

    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    const auto parameters = effect.parameters();
    const auto start = valuesOf (effect);
    effect.automation().resetCounts();
    // One result comes back per chunk, so a single success is expected.
    ASSERT_EQ (effect.restoreState (processorStateOnly), std::vector<AAX_Result> { AAX_SUCCESS });
    ASSERT_TRUE (effect.settle());
    const auto now = valuesOf (effect);

    int changedCount = 0;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (std::abs (now[i] - start[i]) <= 1.0e-6)
            continue;
        ++changedCount;
        EXPECT_EQ (effect.automation().requestCount (parameters[i].id), 1) << parameters[i].id;
        double shown = -1.0;
        EXPECT_TRUE (effect.automation().shownValue (parameters[i].id, shown)) << parameters[i].id;
        EXPECT_FLOAT_EQ ((float) shown, (float) now[i]) << parameters[i].id;
    }
    // Guards the loop above, which would pass without a single check if the restore had changed
    // nothing.
    EXPECT_GT (changedCount, 0);
}

// Steps through A, B and back to A. Direction comes from comparing each program number with the
// one before, so a higher number moves up and a lower one down.
TEST_F (Parameters, ProgramChangesStepPresetsAndEachChangeReachesTheHostOnce)
{
    // Two presets, each the processor's state after a few changes through the host, and the values the
    // host saw for them.
    struct PresetMade
    {
        // Stays empty when the saved state holds no such chunk, which the assertions after
        // makePreset catch.
        std::vector<uint8_t> state;
        std::vector<double> values;
    };

    // Uses EXPECT throughout, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one.
    auto makePreset = [&] (const std::vector<std::pair<std::string, double>>& changes) {
        PresetMade made;
        HostedEffect source (library, 2, 48000.0);
        EXPECT_TRUE (source.isValid()) << source.errorText();
        for (const auto& [id, value] : changes)
            EXPECT_EQ (source.setParameter (id, value), AAX_SUCCESS) << id;
        EXPECT_TRUE (source.settle());
        made.values = valuesOf (source);
        std::vector<Chunk> chunks;
        EXPECT_EQ (source.saveState (chunks), AAX_SUCCESS);
        for (const auto& c : chunks)
            if (c.id == AAX_FourCC ('j', 'u', 'c', 'e'))
                made.state = c.data;
        return made;
    };

    const auto a = makePreset ({ { "Threshold", 0.3 }, { "Res", 0.8 } });
    const auto b = makePreset ({ { "Threshold", 0.7 }, { "Freq", 0.6 } });
    ASSERT_FALSE (a.state.empty());
    ASSERT_FALSE (b.state.empty());
    // Were the two alike, a step from one to the other could not be seen.
    ASSERT_FALSE (sameValues (a.values, b.values));

    // The preset file: the root "Preset" with the name and the state as hexadecimal text. Presets live in
    // pack folders below the plug-in's folder.
    auto writePreset = [] (const std::string& name, const std::vector<uint8_t>& state) {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        // Two digits for each byte, the high half first: 0x2f becomes "2f".
        for (const auto byte : state)
            hex += { digits[byte >> 4], digits[byte & 15] };
        const auto folder = std::filesystem::path (std::getenv ("HOME")) / ".config" / "Orvane Software" / "Presets" / "Vexley" / "Test";
        // An output stream does not create missing folders, so this has to come before the file is
        // opened.
        std::filesystem::create_directories (folder);
        std::ofstream (folder / (name + ".fx")) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\""
                                                << name << "\" state=\"" << hex << "\"/>\n";
    };
    // Both files are written before the effect under test exists, and the steps below expect A to
    // come before B.
    writePreset ("A", a.state);
    writePreset ("B", b.state);

    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    const auto parameters = effect.parameters();
    const auto start = valuesOf (effect);
    // The untouched effect must differ from both presets, or waiting for a preset's values would
    // end before any step.
    ASSERT_FALSE (sameValues (start, a.values));
    ASSERT_FALSE (sameValues (start, b.values));

    sendProgramChange (effect, 0); // the first program change only sets the reference
    ASSERT_TRUE (effect.settle());
    ASSERT_TRUE (sameValues (valuesOf (effect), start)) << "the first program change stepped";

    struct Step
    {
        int program;
        const char* preset;
        // A reference into a or b, which both live until the end of the test.
        const std::vector<double>& values;
    };

    // Up from no preset: the first one; up again; down again.
    const Step steps[] { { 1, "A", a.values }, { 2, "B", b.values }, { 1, "A", a.values } };

    // Holds the values ahead of each step, against which the changed parameters are told from the
    // kept ones.
    auto before = start;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (std::string ("program ") + std::to_string (step.program) + " to " + step.preset);
        effect.automation().resetCounts();
        sendProgramChange (effect, step.program);
        // The preset arrives some time after the block that carried the message, so the effect is
        // idled until its values match. Settling afterwards lets late or repeated requests come in
        // before they are counted.
        ASSERT_TRUE (idleUntil (effect, [&] { return sameValues (valuesOf (effect), step.values); })) << "no preset step";
        ASSERT_TRUE (effect.settle());
        const auto now = valuesOf (effect);
        ASSERT_TRUE (sameValues (now, step.values));

        int changed = 0;
        for (size_t i = 0; i < parameters.size(); ++i)
        {
            const int requests = effect.automation().requestCount (parameters[i].id);
            // A load applies every parameter: one that kept its value may be told again, but never twice.
            if (std::abs (now[i] - before[i]) <= 1.0e-6)
            {
                EXPECT_LE (requests, 1) << parameters[i].id << " did not change";
                continue;
            }
            ++changed;
            EXPECT_EQ (requests, 1) << parameters[i].id;
            double shown = -1.0;
            EXPECT_TRUE (effect.automation().shownValue (parameters[i].id, shown)) << parameters[i].id;
            EXPECT_FLOAT_EQ ((float) shown, (float) now[i]) << parameters[i].id;
        }
        EXPECT_GT (changed, 0);
        // The next step is measured from here, not from the start: going from B back to A changes
        // what those two differ in.
        before = now;
    }
}
} // namespace vexley::test
