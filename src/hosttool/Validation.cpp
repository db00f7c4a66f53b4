/*
 * Puts a loaded plug-in through stress cases and records each broken expectation as a sentence in
 * a report. runValidation picks one family by name; the family builds its own HostedEffect
 * instances, feeds them the demo loop and judges the output with the measuring helpers defined
 * first. A failed check only adds to the report and the family carries on, except where it has no
 * instance or display to work with. Families that use threads join them before judging what those
 * threads produced.
 */
#include "hosttool/Validation.h"

#include "hosttool/DemoAudio.h"
#include "hosttool/HostWindow.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace vexley::host
{
using namespace audiofile;
// Audio without samples passes too, so families that must also rule out missing output pair this
// with an rms threshold.
bool allFinite (const AudioData& audio)
{
    for (const auto& ch : audio.channels)
        for (float s : ch)
            if (! std::isfinite (s))
                return false;
    return true;
}

// Pools the samples of all channels into one mean: one channel at a constant 1.0 beside an equally
// long silent one gives sqrt (0.5), about 0.707. No samples gives 0, which the callers' thresholds
// read as silence.
double rms (const AudioData& audio)
{
    double sum = 0.0;
    size_t n = 0;
    for (const auto& ch : audio.channels)
        for (float s : ch)
        {
            sum += (double) s * s;
            ++n;
        }
    return n == 0 ? 0.0 : std::sqrt (sum / (double) n);
}

// A NaN sample never raises the result, because the comparison inside std::max is false for it; an
// infinite one does. Use allFinite to detect either.
double peak (const AudioData& audio)
{
    double p = 0.0;
    for (const auto& ch : audio.channels)
        for (float s : ch)
            p = std::max (p, (double) std::abs (s));
    return p;
}

// Compares bytes rather than values: 0.0 and -0.0 differ, while two NaNs with the same bits match.
// The sample rates are not compared.
bool bitIdentical (const AudioData& a, const AudioData& b)
{
    if (a.channels.size() != b.channels.size())
        return false;
    for (size_t ch = 0; ch < a.channels.size(); ++ch)
        if (a.channels[ch].size() != b.channels[ch].size()
            || std::memcmp (a.channels[ch].data(), b.channels[ch].data(), a.channels[ch].size() * sizeof (float)) != 0)
            return false;
    return true;
}

// Order counts, since chunks are compared position by position. Only ID and data decide; a
// different name or version goes unnoticed.
bool sameChunks (const std::vector<Chunk>& a, const std::vector<Chunk>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].data != b[i].data)
            return false;
    return true;
}

namespace
{
using Report = ValidationReport;

// `what` is built whether or not the condition holds, so its text must word the failure and be
// valid to assemble in both cases.
void check (Report& r, bool condition, const std::string& what)
{
    if (! condition)
        r.failures.push_back (what);
}

/** Moves every parameter but the bypass away from its default, so a restored state is visible. */
void setNonDefaultValues (HostedEffect& effect, double offset)
{
    // The sum wraps into [0, 1): a default of 0.8 with offset 0.37 gives 0.17. The offset must not
    // be a whole number, or a default below 1 comes back unchanged.
    for (const auto& p : effect.parameters())
        if (p.id != "MasterBypassID")
            effect.setParameter (p.id, std::fmod (p.defaultValue + offset, 1.0));
    // Callers save the state or compare output right after this, so the changes have to be through
    // first.
    effect.settle();
}

void ratesAndBlocks (PluginLibrary& library, Report& r)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const AudioData input = makeDemoLoop (rate, 0.25);
        for (int channels : { 2, 1 })
        {
            // One instance serves all five block sizes, so whatever an earlier size left behind is
            // still there for the next.
            HostedEffect effect (library, channels, rate);
            check (r, effect.isValid(), "no " + std::to_string (channels) + "-channel instance at " + std::to_string ((int) rate) + " Hz: " + effect.errorText());
            if (! effect.isValid())
                continue;
            // Growing blocks make the instance prepare again; a shrinking one must not upset it.
            for (int block : { 1, 64, 512, 4096, 64 })
            {
                const AudioData out = effect.processFile (input, block);
                const std::string where = std::to_string ((int) rate) + " Hz, " + std::to_string (channels) + " ch, block " + std::to_string (block);
                check (r, allFinite (out), "output not finite at " + where);
                // The threshold of 1.0e-4 is -80 dB relative to full scale, low enough that only
                // practically silent output fails.
                check (r, rms (out) > 1.0e-4, "output silent at " + where);
            }
        }
    }

    // A rate change while running prepares the processor again.
    HostedEffect effect (library, 2, 44100.0);
    // An invalid instance is passed over without a report, since the loop above already checks
    // this channel count and rate.
    if (effect.isValid())
    {
        // This first pass gets the processor running at the old rate; without it the change would
        // meet an instance that has never processed. The second loop is generated at 96 kHz to
        // match the new rate.
        effect.processFile (makeDemoLoop (44100.0, 0.1), 512);
        effect.changeSampleRate (96000.0);
        const AudioData out = effect.processFile (makeDemoLoop (96000.0, 0.1), 512);
        check (r, allFinite (out) && rms (out) > 1.0e-4, "output broken after a sample-rate change");
    }
}

void randomParameters (PluginLibrary& library, Report& r)
{
    HostedEffect effect (library, 2, 48000.0);
    check (r, effect.isValid(), "no instance: " + effect.errorText());
    if (! effect.isValid())
        return;
    const auto parameters = effect.parameters();
    const AudioData input = makeDemoLoop (48000.0, 1.0);
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 random (20240611u);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // Index 0 is left out, so the first parameter is never changed here. The plug-in must have at
    // least two parameters for these bounds to be in order, and the NaN check below uses index 1
    // as well.
    std::uniform_int_distribution<size_t> pick (1, parameters.size() - 1);

    // Problems gather in one flag, so a bad run adds one line to the report instead of one for
    // each change.
    bool valuesInRange = true;
    const AudioData out = effect.processFile (input, 256, [&] (size_t, std::vector<AAX_CMidiPacket>&) {
        for (int k = 0; k < 3; ++k)
        {
            const auto& p = parameters[pick (random)];
            // About a tenth of the changes go to exactly 0 and a tenth to exactly 1, ends a
            // uniform draw would hardly ever hit. A roll of 0.05 gives 0.0, 0.95 gives 1.0, and
            // 0.5 leads to a fresh draw.
            const double roll = unit (random);
            const double value = roll < 0.1 ? 0.0 : roll > 0.9 ? 1.0
                                                               : unit (random);
            if (effect.setParameter (p.id, value) != AAX_SUCCESS)
                valuesInRange = false;
            const double now = effect.parameterValue (p.id);
            // Written as a negated range so that NaN fails: both comparisons are false for it,
            // whereas a test for below 0 or above 1 would let it through.
            if (! (now >= 0.0 && now <= 1.0))
                valuesInRange = false;
        }
    });
    check (r, valuesInRange, "a parameter refused a value in [0, 1] or reported one outside it");
    check (r, allFinite (out), "output not finite with random parameter values");
    check (r, effect.setParameter (parameters[1].id, std::nan ("")) != AAX_SUCCESS, "a NaN parameter value was accepted");
    check (r, effect.setParameter ("no-such-parameter", 0.5) == AAX_ERROR_INVALID_PARAMETER_ID, "an unknown parameter was accepted");
}

void nonFiniteInput (PluginLibrary& library, Report& r)
{
    HostedEffect effect (library, 2, 48000.0);
    check (r, effect.isValid(), "no instance: " + effect.errorText());
    if (! effect.isValid())
        return;
    const float inf = std::numeric_limits<float>::infinity();
    // Besides NaN and the infinities: 1.0e30f is finite, but its square overflows a float, and
    // 1.0e-42f is subnormal.
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e30f, 1.0e-42f };
    const AudioData clean = makeDemoLoop (48000.0, 0.2);
    for (float bad : values)
    {
        AudioData broken = clean;
        // Only scattered samples are replaced: in 9600 frames that is 10 in each channel, at 100,
        // 1097 and so on up to 9073. As 997 is no multiple of the block size, they fall at varying
        // places within the blocks.
        for (auto& ch : broken.channels)
            for (size_t i = 100; i < ch.size(); i += 997)
                ch[i] = bad;
        check (r, allFinite (effect.processFile (broken, 512)), "output not finite for input holding " + std::to_string (bad));
        // The same instance gets intact audio next, so a bad value stuck in its internal memory
        // shows up here.
        const AudioData after = effect.processFile (clean, 512);
        check (r, allFinite (after) && rms (after) > 1.0e-4, "no recovery after input holding " + std::to_string (bad));
    }
}

void backgroundRestore (PluginLibrary& library, Report& r)
{
    std::vector<Chunk> saved;
    {
        HostedEffect source (library, 2, 48000.0);
        if (! source.isValid())
        {
            check (r, false, "no instance: " + source.errorText());
            return;
        }
        setNonDefaultValues (source, 0.37);
        check (r, source.saveState (saved) == AAX_SUCCESS, "saving the state failed");
    }

    // What one restore gives when nothing else happens: the restores under load must end the same.
    std::vector<Chunk> expected;
    {
        // The reference is a settled restore saved again, not `saved` itself, so the final
        // comparison does not depend on a state coming back byte for byte.
        HostedEffect calm (library, 2, 48000.0);
        calm.restoreState (saved);
        check (r, calm.settle(), "the plug-in did not settle after a restore");
        calm.saveState (expected);
    }

    HostedEffect effect (library, 2, 48000.0);
    if (! effect.isValid())
        return;
    const AudioData input = makeDemoLoop (48000.0, 0.05);
    std::atomic<bool> done { false };
    // The restoring thread only counts failures; the report's vector is unsynchronised and is left
    // to this thread.
    std::atomic<int> failedRestores { 0 };
    std::thread restorer ([&] {
        for (int i = 0; i < 6; ++i)
        {
            for (auto result : effect.restoreState (saved))
                if (result != AAX_SUCCESS)
                    ++failedRestores;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        done = true;
    });
    bool finite = true;
    int blocks = 0;
    // Runs until the restores are over and at least 20 passes are done, so audio is processed
    // alongside the restores however quickly they finish.
    while (! done || blocks < 20)
    {
        finite = finite && allFinite (effect.processFile (input, 128));
        ++blocks;
    }
    restorer.join();
    check (r, failedRestores == 0, "a restore from the background thread failed");
    check (r, finite, "output not finite while restoring");

    // The last restore wins once the plug-in has applied it.
    check (r, effect.settle(), "the plug-in did not settle after the restores");
    std::vector<Chunk> now;
    effect.saveState (now);
    check (r, sameChunks (now, expected), "the state after restores under load differs from that of a single restore");
}

void badChunks (PluginLibrary& library, Report& r)
{
    HostedEffect effect (library, 2, 48000.0);
    check (r, effect.isValid(), "no instance: " + effect.errorText());
    if (! effect.isValid())
        return;
    setNonDefaultValues (effect, 0.21);
    std::vector<Chunk> before;
    effect.saveState (before);

    std::mt19937 random (7u);
    std::vector<std::pair<std::string, Chunk>> cases;
    // Each saved chunk yields five damaged copies that keep its ID, so two chunks make ten cases,
    // plus the unknown one. The tag serves only the failure messages.
    for (const auto& c : before)
    {
        const std::string tag = c.id == AAX_FourCC ('j', 'u', 'c', 'e') ? "juce" : c.id == AAX_FourCC ('e', 'l', 'c', 'k') ? "elck"
                                                                                                                           : "other";
        Chunk empty = c;
        empty.data.clear();
        cases.push_back ({ tag + " empty", empty });
        Chunk cut = c;
        cut.data.resize (c.data.size() / 2);
        cases.push_back ({ tag + " truncated", cut });
        Chunk cutByOne = c;
        // Without the test for an empty chunk, 0 - 1 would wrap to a huge size.
        cutByOne.data.resize (c.data.size() > 0 ? c.data.size() - 1 : 0);
        cases.push_back ({ tag + " one byte short", cutByOne });
        // The length stays right and only the content is random, so a size check alone cannot
        // catch this case.
        Chunk garbage = c;
        for (auto& b : garbage.data)
            b = (uint8_t) random();
        cases.push_back ({ tag + " garbage", garbage });
        Chunk header = c;
        // XOR with a non-zero value changes every byte it touches, so the damage is certain,
        // unlike with random bytes. The minimum keeps chunks shorter than 8 bytes in bounds.
        for (size_t i = 0; i < std::min<size_t> (8, header.data.size()); ++i)
            header.data[i] ^= 0xA5;
        cases.push_back ({ tag + " damaged header", header });
    }
    Chunk unknown;
    unknown.id = AAX_FourCC ('a', 'b', 'c', 'd');
    unknown.data = { 1, 2, 3, 4 };
    cases.push_back ({ "unknown chunk", unknown });

    for (const auto& [name, chunk] : cases)
    {
        // The result is not looked at: the plug-in may refuse the chunk or take it and discard it,
        // as long as the state stays put. All cases share one instance and one `before`, so a
        // change made by one case can show in later ones as well.
        effect.setChunk (chunk.id, chunk.data, (int32_t) chunk.data.size());
        effect.settle (1000);
        std::vector<Chunk> after;
        effect.saveState (after);
        check (r, sameChunks (after, before), name + " changed the state");
    }
    check (r, effect.setChunk (AAX_FourCC ('a', 'b', 'c', 'd'), { 1, 2, 3, 4 }, 4) != AAX_SUCCESS, "an unknown chunk was accepted");
}

void twoInstances (PluginLibrary& library, Report& r)
{
    const AudioData input = makeDemoLoop (48000.0, 0.5);
    // Each reference comes from an instance of its own that is gone before the next is made. The
    // comparison relies on equal parameters and input giving equal bits.
    const auto runAlone = [&library] (const AudioData& in, double offset) {
        HostedEffect effect (library, 2, 48000.0);
        setNonDefaultValues (effect, offset);
        return effect.processFile (in, 256);
    };
    const AudioData expectedA = runAlone (input, 0.1);
    const AudioData expectedB = runAlone (input, 0.6);

    HostedEffect a (library, 2, 48000.0);
    HostedEffect b (library, 2, 48000.0);
    check (r, a.isValid() && b.isValid(), "two instances could not be made");
    if (! a.isValid() || ! b.isValid())
        return;
    // The offsets match the reference runs and differ from each other, so values leaking from one
    // instance into the other would alter the output.
    setNonDefaultValues (a, 0.1);
    setNonDefaultValues (b, 0.6);
    AudioData outA, outB;
    // Each thread has its own effect and its own result; the input is shared but only read.
    std::thread threadA ([&] { outA = a.processFile (input, 256); });
    std::thread threadB ([&] { outB = b.processFile (input, 256); });
    threadA.join();
    threadB.join();
    check (r, allFinite (outA) && allFinite (outB), "output not finite with two instances at once");
    check (r, bitIdentical (outA, expectedA) && bitIdentical (outB, expectedB),
           "an instance's output changed because another instance processed at the same time");
}

void editor (PluginLibrary& library, Report& r)
{
    HostWindow window (640, 480);
    if (! window.isValid())
    {
        // A missing display counts as a failure, not as a skipped family.
        r.failures.push_back ("no display: the editor family needs an X server");
        return;
    }
    HostedEffect effect (library, 2, 48000.0);
    check (r, effect.isValid(), "no instance: " + effect.errorText());
    if (! effect.isValid())
        return;

    const AudioData input = makeDemoLoop (48000.0, 0.05);
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    // Audio runs through all the rounds, so opening and closing the editor overlaps with
    // processing.
    std::thread audio ([&] {
        while (! stop)
            if (! allFinite (effect.processFile (input, 256)))
                finite = false;
    });

    for (int round = 0; round < 3; ++round)
    {
        int width = 0, height = 0;
        // The last round passes no parent window; the first two reuse the same one, which also
        // tests reopening.
        const bool opened = effect.openEditor (round == 2 ? nullptr : window.nativeHandle(), width, height);
        check (r, opened && width > 0 && height > 0, "the editor did not open with a size (round " + std::to_string (round) + ")");
        window.sync();
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        effect.closeEditor();
    }
    // A failed round is only recorded, so control still gets here. The thread must be joined
    // before `effect` and the flags it captures go out of scope, and destroying a joinable
    // std::thread ends the program.
    stop = true;
    audio.join();
    check (r, finite, "output not finite while the editor opened and closed");
}
} // namespace

// These names must match the comparisons in runValidation: one added only here would be reported
// as unknown.
std::vector<std::string> validationFamilies()
{
    return { "rates-and-blocks", "random-parameters", "non-finite-input", "background-restore", "bad-chunks", "two-instances", "editor" };
}

ValidationReport runValidation (PluginLibrary& library, const std::string& family)
{
    Report r;
    r.family = family;
    if (family == "rates-and-blocks")
        ratesAndBlocks (library, r);
    else if (family == "random-parameters")
        randomParameters (library, r);
    else if (family == "non-finite-input")
        nonFiniteInput (library, r);
    else if (family == "background-restore")
        backgroundRestore (library, r);
    else if (family == "bad-chunks")
        badChunks (library, r);
    else if (family == "two-instances")
        twoInstances (library, r);
    else if (family == "editor")
        editor (library, r);
    else
        r.failures.push_back ("unknown validation family '" + family + "'");
    return r;
}
} // namespace vexley::host
