// vexley-host: a small host for the plug-in format, with no JUCE of its own. It loads the plug-in bundle
// with dlopen, prints its registration and parameters, processes WAV files through it, saves and restores
// its state, validates it like a strict plug-in validator and shows its editor.

#include "aax/lib/AAX_CString.h"
#include "hosttool/DemoAudio.h"
#include "hosttool/HostWindow.h"
#include "hosttool/HostedPlugin.h"
#include "hosttool/StateFile.h"
#include "hosttool/Validation.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

using namespace vexley::host;

namespace
{
const char* usage = R"(usage: vexley-host [--library PATH] COMMAND [ARGS]

commands:
  describe                         print the plug-in's registration as text
  params                           list the parameters of a new instance
  process IN.wav OUT.wav [options] process a file; options:
      --block N                    samples per block (default 512)
      --tempo BPM                  the host's tempo (default 120)
      --set ID=VALUE               set a parameter to a normalised value (0..1); repeatable
      --set-text ID=TEXT           set a parameter from its display text; repeatable
      --bypass                     switch the master bypass on
      --state-in FILE              restore a saved state before processing
      --state-out FILE             save the state after processing
  roundtrip IN.wav [options]       save the state, restore it into a fresh instance and compare the
                                   re-saved state and the output (options as for process)
  validate [FAMILY...]             run validation families (all but "editor" when none given):
                                   rates-and-blocks random-parameters non-finite-input
                                   background-restore bad-chunks two-instances editor
  editor [--seconds S]             open the editor in a host window while audio runs (needs a display)
  generate OUT.wav [--seconds S] [--rate HZ]
                                   write the bundled demo loop (drums and plucks)

The library defaults to VexleyAAX.so next to this program.
)";

struct Options
{
    std::string library;
    std::vector<std::string> positional;
    int block = 512;
    double tempo = 120.0;
    double seconds = 4.0;
    double rate = 48000.0;
    bool bypass = false;
    std::string stateIn, stateOut;
    std::vector<std::pair<std::string, std::string>> sets, textSets;
};

bool parseNumber (const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    return ! text.empty() && end != nullptr && *end == 0 && std::isfinite (out);
}

bool parseOptions (int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto value = [&] () -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const auto numberOption = [&] (double& out, double low, double high) {
            const char* v = value();
            double d = 0.0;
            if (v == nullptr || ! parseNumber (v, d) || d < low || d > high)
            {
                error = arg + " needs a number from " + std::to_string (low) + " to " + std::to_string (high);
                return false;
            }
            out = d;
            return true;
        };
        const auto assignment = [&] (std::vector<std::pair<std::string, std::string>>& into) {
            const char* v = value();
            const std::string text = v != nullptr ? v : "";
            const auto eq = text.find ('=');
            if (eq == std::string::npos || eq == 0)
            {
                error = arg + " needs ID=VALUE";
                return false;
            }
            into.emplace_back (text.substr (0, eq), text.substr (eq + 1));
            return true;
        };

        double d = 0.0;
        if (arg == "--library")
        {
            const char* v = value();
            if (v == nullptr)
                return (error = "--library needs a path", false);
            o.library = v;
        }
        else if (arg == "--block")
        {
            if (! numberOption (d, 1, 65536))
                return false;
            o.block = (int) d;
        }
        else if (arg == "--tempo")
        {
            if (! numberOption (o.tempo, 1, 999))
                return false;
        }
        else if (arg == "--seconds")
        {
            if (! numberOption (o.seconds, 0.01, 600))
                return false;
        }
        else if (arg == "--rate")
        {
            if (! numberOption (o.rate, 8000, 384000))
                return false;
        }
        else if (arg == "--set")
        {
            if (! assignment (o.sets))
                return false;
        }
        else if (arg == "--set-text")
        {
            if (! assignment (o.textSets))
                return false;
        }
        else if (arg == "--bypass")
            o.bypass = true;
        else if (arg == "--state-in" || arg == "--state-out")
        {
            const char* v = value();
            if (v == nullptr)
                return (error = arg + " needs a file", false);
            (arg == "--state-in" ? o.stateIn : o.stateOut) = v;
        }
        else if (arg == "--help" || arg == "-h")
            o.positional.insert (o.positional.begin(), "help");
        else if (arg.rfind ("--", 0) == 0)
            return (error = "unknown option " + arg, false);
        else
            o.positional.push_back (arg);
    }
    return true;
}

std::string chunkName (AAX_CTypeID id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += (char) ((id >> shift) & 0xFF);
    return s;
}

bool loadLibrary (PluginLibrary& library, const Options& o)
{
    std::string error;
    const std::string path = o.library.empty() ? defaultLibraryPath() : o.library;
    if (! library.load (path, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return false;
    }
    return true;
}

/** Applies the --set, --set-text and --bypass options; false (with a message) when one is refused. */
bool applySettings (HostedEffect& effect, const Options& o)
{
    for (const auto& [id, text] : o.sets)
    {
        double value = 0.0;
        if (! parseNumber (text, value) || value < 0.0 || value > 1.0)
        {
            std::cerr << "vexley-host: --set " << id << ": the value must be a number from 0 to 1\n";
            return false;
        }
        if (effect.setParameter (id, value) != AAX_SUCCESS)
        {
            std::cerr << "vexley-host: the plug-in has no parameter '" << id << "' (see: vexley-host params)\n";
            return false;
        }
        std::cout << "  set " << id << " = " << value << "\n";
    }
    for (const auto& [id, text] : o.textSets)
    {
        double value = 0.0;
        const AAX_CString aaxText (text);
        if (effect.effectParameters()->GetParameterValueFromString (id.c_str(), &value, aaxText) != AAX_SUCCESS
            || effect.setParameter (id, value) != AAX_SUCCESS)
        {
            std::cerr << "vexley-host: cannot set '" << id << "' to '" << text << "'\n";
            return false;
        }
        std::cout << "  set " << id << " = " << value << " (\"" << text << "\")\n";
    }
    if (o.bypass)
    {
        effect.setParameter ("MasterBypassID", 1.0);
        std::cout << "  master bypass on\n";
    }
    effect.idle();
    return true;
}

bool readInput (const std::string& path, AudioData& input)
{
    std::string error;
    if (! readWav (path, input, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return false;
    }
    if (input.numChannels() > 2)
    {
        std::cerr << "vexley-host: '" << path << "' has " << input.numChannels() << " channels; the plug-in takes mono or stereo\n";
        return false;
    }
    if (input.numFrames() == 0)
    {
        std::cerr << "vexley-host: '" << path << "' holds no audio\n";
        return false;
    }
    return true;
}

std::string levels (const AudioData& a)
{
    char text[96];
    const double p = peak (a), r = rms (a);
    std::snprintf (text, sizeof (text), "peak %.1f dBFS, RMS %.1f dBFS", p > 0 ? 20 * std::log10 (p) : -999.0, r > 0 ? 20 * std::log10 (r) : -999.0);
    return text;
}

int commandDescribe (PluginLibrary& library)
{
    const Registration reg = library.registerPlugin();
    std::cout << reg.text;
    return reg.result == AAX_SUCCESS ? 0 : 1;
}

int commandParams (PluginLibrary& library)
{
    HostedEffect effect (library, 2, 48000.0);
    if (! effect.isValid())
    {
        std::cerr << "vexley-host: " << effect.errorText() << "\n";
        return 1;
    }
    const auto parameters = effect.parameters();
    std::cout << parameters.size() << " parameters\n";
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = parameters[i];
        std::printf ("%2zu  %-24s %-24s default %.4f  value %.4f  steps %d  %s%s  \"%s\"\n", i, p.id.c_str(), p.name.c_str(), p.defaultValue, p.value,
                     p.steps, p.type == AAX_eParameterType_Discrete ? "discrete" : "continuous", p.automatable ? "" : ", not automatable",
                     p.valueText.c_str());
    }
    return 0;
}

int commandProcess (PluginLibrary& library, const Options& o)
{
    if (o.positional.size() != 3)
    {
        std::cerr << "vexley-host: process needs IN.wav and OUT.wav\n";
        return 2;
    }
    AudioData input;
    if (! readInput (o.positional[1], input))
        return 1;

    HostedEffect effect (library, input.numChannels(), input.sampleRate);
    if (! effect.isValid())
    {
        std::cerr << "vexley-host: " << effect.errorText() << "\n";
        return 1;
    }
    effect.transport().tempo = o.tempo;
    std::cout << "vexley-host: loaded the plug-in (" << input.numChannels() << " channel" << (input.numChannels() == 1 ? "" : "s") << ", "
              << input.sampleRate << " Hz, tempo " << o.tempo << " bpm)\n";

    std::string error;
    if (! o.stateIn.empty())
    {
        std::vector<Chunk> chunks;
        if (! readStateFile (o.stateIn, chunks, error))
        {
            std::cerr << "vexley-host: " << error << "\n";
            return 1;
        }
        const auto results = effect.restoreState (chunks);
        for (size_t i = 0; i < chunks.size(); ++i)
        {
            std::cout << "  restored chunk '" << chunkName (chunks[i].id) << "' (" << chunks[i].data.size() << " bytes): "
                      << (results[i] == AAX_SUCCESS ? "ok" : "refused (" + std::to_string (results[i]) + ")") << "\n";
            if (results[i] != AAX_SUCCESS)
                return 1;
        }
        if (! effect.settle())
            std::cout << "  (the plug-in was still busy with the restored state when processing began)\n";
    }
    if (! applySettings (effect, o))
        return 1;

    const auto start = std::chrono::steady_clock::now();
    const AudioData output = effect.processFile (input, o.block);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    if (! allFinite (output))
    {
        std::cerr << "vexley-host: the plug-in produced samples that are not finite\n";
        return 1;
    }
    if (! writeWav (o.positional[2], output, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    std::printf ("  processed %zu frames (%.2f s of audio) in blocks of %d in %.3f s\n", input.numFrames(),
                 (double) input.numFrames() / input.sampleRate, o.block, seconds);
    std::cout << "  input:  " << levels (input) << "\n  output: " << levels (output) << "\n";
    std::cout << "  output " << (bitIdentical (input, output) ? "equals" : "differs from") << " the input\n";
    std::cout << "  wrote " << o.positional[2] << "\n";

    if (! o.stateOut.empty())
    {
        std::vector<Chunk> chunks;
        if (effect.saveState (chunks) != AAX_SUCCESS || ! writeStateFile (o.stateOut, chunks, error))
        {
            std::cerr << "vexley-host: could not save the state" << (error.empty() ? "" : ": " + error) << "\n";
            return 1;
        }
        std::cout << "  saved the state to " << o.stateOut << ":";
        for (const auto& c : chunks)
            std::cout << " '" << chunkName (c.id) << "' " << c.data.size() << " bytes;";
        std::cout << "\n";
    }
    return 0;
}

int commandRoundTrip (PluginLibrary& library, const Options& o)
{
    if (o.positional.size() != 2)
    {
        std::cerr << "vexley-host: roundtrip needs IN.wav\n";
        return 2;
    }
    AudioData input;
    if (! readInput (o.positional[1], input))
        return 1;

    std::vector<Chunk> saved, resaved;
    AudioData first, second;
    {
        HostedEffect effect (library, input.numChannels(), input.sampleRate);
        if (! effect.isValid() || ! applySettings (effect, o))
            return 1;
        effect.transport().tempo = o.tempo;
        effect.settle();
        effect.saveState (saved);
        first = effect.processFile (input, o.block);
    }
    {
        HostedEffect effect (library, input.numChannels(), input.sampleRate);
        if (! effect.isValid())
            return 1;
        effect.transport().tempo = o.tempo;
        for (auto result : effect.restoreState (saved))
            if (result != AAX_SUCCESS)
            {
                std::cerr << "vexley-host: the fresh instance refused the saved state (" << result << ")\n";
                return 1;
            }
        effect.settle(); // the plug-in applies a restored state on its own thread
        effect.saveState (resaved);
        second = effect.processFile (input, o.block);
    }
    const bool sameState = sameChunks (saved, resaved);
    const bool sameOutput = bitIdentical (first, second);
    std::cout << "round trip: re-saved state " << (sameState ? "identical" : "DIFFERS") << ", output " << (sameOutput ? "bit-identical" : "DIFFERS")
              << "\n";
    return sameState && sameOutput ? 0 : 1;
}

int commandValidate (PluginLibrary& library, const Options& o)
{
    std::vector<std::string> families (o.positional.begin() + 1, o.positional.end());
    if (families.empty())
        for (const auto& f : validationFamilies())
            if (f != "editor")
                families.push_back (f);
    int failed = 0;
    for (const auto& family : families)
    {
        const auto report = runValidation (library, family);
        std::cout << (report.passed() ? "PASS  " : "FAIL  ") << family << "\n";
        for (const auto& f : report.failures)
            std::cout << "      " << f << "\n";
        failed += report.passed() ? 0 : 1;
    }
    std::cout << (families.size() - (size_t) failed) << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

int commandEditor (PluginLibrary& library, const Options& o)
{
    HostWindow window (800, 600);
    if (! window.isValid())
    {
        std::cerr << "vexley-host: the editor needs a display (DISPLAY is not usable)\n";
        return 1;
    }
    HostedEffect effect (library, 2, 48000.0);
    if (! effect.isValid())
        return 1;
    int width = 0, height = 0;
    if (! effect.openEditor (window.nativeHandle(), width, height))
    {
        std::cerr << "vexley-host: the editor did not open\n";
        return 1;
    }
    window.resize (width, height);
    std::cout << "editor open (" << width << " x " << height << "); audio runs for " << o.seconds << " s\n";
    const AudioData input = makeDemoLoop (48000.0, 0.1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (o.seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        effect.processFile (input, 512);
        window.sync();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    effect.closeEditor();
    return 0;
}

int commandGenerate (const Options& o)
{
    if (o.positional.size() != 2)
    {
        std::cerr << "vexley-host: generate needs OUT.wav\n";
        return 2;
    }
    std::string error;
    const AudioData loop = makeDemoLoop (o.rate, o.seconds);
    if (! writeWav (o.positional[1], loop, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    std::cout << "vexley-host: wrote " << o.positional[1] << " (" << o.seconds << " s of drums and plucks at " << o.rate << " Hz, "
              << levels (loop) << ")\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    std::string error;
    if (! parseOptions (argc, argv, o, error))
    {
        std::cerr << "vexley-host: " << error << "\n\n" << usage;
        return 2;
    }
    if (o.positional.empty() || o.positional[0] == "help")
    {
        std::cout << usage;
        return o.positional.empty() ? 2 : 0;
    }
    const std::string command = o.positional[0];
    if (command == "generate")
        return commandGenerate (o);

    static const std::map<std::string, int> known { { "describe", 0 }, { "params", 0 }, { "process", 0 }, { "roundtrip", 0 }, { "validate", 0 }, { "editor", 0 } };
    if (known.count (command) == 0)
    {
        std::cerr << "vexley-host: unknown command '" << command << "'\n\n" << usage;
        return 2;
    }

    int result = 1;
    {
        PluginLibrary library;
        if (! loadLibrary (library, o))
            return 1;
        if (command == "describe")
            result = commandDescribe (library);
        else if (command == "params")
            result = commandParams (library);
        else if (command == "process")
            result = commandProcess (library, o);
        else if (command == "roundtrip")
            result = commandRoundTrip (library, o);
        else if (command == "validate")
            result = commandValidate (library, o);
        else if (command == "editor")
            result = commandEditor (library, o);

        if (! library.unload (error))
        {
            std::cerr << "vexley-host: " << error << "\n";
            result = 1;
        }
    }
    return result;
}
