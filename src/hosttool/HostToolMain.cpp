// vexley-host: a small host for the plug-in format, with no JUCE of its own. It loads the plug-in bundle
// with dlopen, prints its registration and parameters, processes WAV files through it, saves and restores
// its state, validates it like a strict plug-in validator and shows its editor. Audio files (WAV, AIFF, FLAC,
// Ogg Vorbis) are read and written block by block, so memory does not grow with the length of a file.

#include "aax/lib/AAX_CString.h"
#include "hosttool/OutputFiles.h"
#include "hosttool/EffectParameterText.h"
#include "hosttool/DemoAudio.h"
#include "hosttool/HostWindow.h"
#include "hosttool/HostPresets.h"
#include "hosttool/HostedPlugin.h"
#include "hosttool/StateFile.h"
#include "hosttool/Validation.h"
#include "foundation/DecimalText.h"
#include "foundation/Version.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <filesystem>
#include <iostream>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vexley::audiofile;
using namespace vexley::host;

namespace
{
const char* usage = R"(usage: vexley-host [--library PATH] COMMAND [ARGS]
       vexley-host --version

commands:
  describe                         print the plug-in's registration as text
  params [--preset NAME]           list the parameters of a new instance as it plays (after its
                                   Default preset, or the preset or --state-in given)
  process IN OUT [options]         process an audio file (WAV, AIFF, FLAC or Ogg Vorbis; OUT's extension
                                   chooses its format, IN's when it has none, in IN's sample format);
                                   options:
      --block N                    samples per block (default 512)
      --float                      write 32-bit floating-point samples
      --bits N                     write N-bit whole-number samples (8, 16, 24 or 32)
      --tempo BPM                  the host's tempo (default 120)
      --set ID=VALUE               set a parameter to a normalised value (0..1); repeatable
      --set-text ID=TEXT           set a parameter from its display text (within its range); repeatable
      --bypass                     switch the master bypass on (the host's: not saved in the state)
      --preset NAME                start from a factory or user preset (after --state-in)
      --state-in FILE              restore a saved state before processing
      --state-out FILE             save the state after processing
  roundtrip IN [options]           save the state, restore it into a fresh instance and compare the
                                   re-saved state and the output (options as for process; --state-in
                                   gives the state to start from)
  validate [-v] [FAMILY...]        run validation families (all but "editor" when none given):
                                   rates-and-blocks random-parameters non-finite-input
                                   background-restore bad-chunks two-instances editor;
                                   what the plug-in says meanwhile (its refusals of the bad chunks it
                                   is given) is printed for a family that fails, or with -v (--verbose)
  editor [--seconds S]             open the editor in a host window while the demo loop plays (needs a display)
  screenshot OUT.png [--seconds S] [--again OUT2.png [--gap MS]]
                                   open the editor while the demo loop plays round and round at real
                                   time, then write the host window as a PNG (needs a display); with
                                   --again, a second capture of a later frame, at least MS ms later
                                   (default 300), while the loop plays on
  generate OUT [--seconds S] [--rate HZ] [--float | --bits N]
                                   write the bundled demo loop (drums and plucks)

The library defaults to VexleyAAX.so next to this program.
)";

constexpr const char* masterBypassId = "MasterBypassID";

/** A parameter setting as the command line gives it: --set ID=VALUE, --set-text ID=TEXT or --bypass. */
struct Setting
{
    std::string option, id, text;

    std::string said() const { return option == "--bypass" ? option : option + " " + id + "=" + text; }
};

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
    std::string preset;            // a factory or user preset by name
    std::string again;             // a second screenshot
    double gapMs = 300.0;          // between the two screenshots
    std::vector<Setting> settings; // in the order given
    bool verbose = false;
    SampleEncoding encoding = SampleEncoding::other; // other: as the input
    std::vector<std::string> given;                  // the options on the command line, in order
    bool showVersion = false;
};

/** The options each command uses; any other is refused (--library goes with every command). */
const std::map<std::string, std::set<std::string>>& optionsOfCommands()
{
    static const std::set<std::string> settings { "--block", "--tempo", "--set", "--set-text", "--bypass", "--preset", "--state-in" };
    static const std::map<std::string, std::set<std::string>> options = [] {
        std::map<std::string, std::set<std::string>> m;
        m["describe"] = {};
        m["params"] = { "--preset", "--state-in" };
        m["process"] = settings;
        m["process"].insert ({ "--float", "--bits", "--state-out" });
        m["roundtrip"] = settings;
        m["validate"] = { "--verbose" };
        m["editor"] = { "--seconds" };
        m["screenshot"] = { "--seconds", "--again", "--gap" };
        m["generate"] = { "--seconds", "--rate", "--float", "--bits" };
        return m;
    }();
    return options;
}

/** Whether some command takes the option (an unknown one is refused as unknown, not as not taken). */
bool isOptionOfSomeCommand (const std::string& option)
{
    const auto& commands = optionsOfCommands();
    return std::any_of (commands.begin(), commands.end(), [&] (const auto& command) { return command.second.count (option) != 0; });
}

/** A number option's value: decimal and wholly a finite number, as every number the plug-in reads ("0x10" is
    none). */
bool parseNumber (const std::string& text, double& out)
{
    const auto number = vexley::readFiniteDecimal (text);
    out = number.value_or (0.0);
    return number.has_value();
}

bool parseOption (int argc, char** argv, int& i, Options& o, std::map<std::string, std::string>& saidBefore, std::string& error)
{
    {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const auto numberOption = [&] (double& out, double low, double high, const char* unit, bool whole = false) {
            const char* v = value();
            double d = 0.0;
            if (v == nullptr || ! parseNumber (v, d) || d < low || d > high || (whole && d != std::floor (d)))
            {
                error = arg + " needs " + (whole ? "a whole number" : "a number") + " from " + plainNumber (low) + " to " + plainNumber (high) + " "
                        + unit + (v == nullptr ? std::string() : std::string (" (not '") + v + "')");
                return false;
            }
            out = d;
            return true;
        };
        const auto assignment = [&] {
            const char* v = value();
            const std::string text = v != nullptr ? v : "";
            const auto eq = text.find ('=');
            if (eq == std::string::npos || eq == 0)
            {
                error = arg + " needs ID=VALUE";
                return false;
            }
            o.settings.push_back ({ arg, text.substr (0, eq), text.substr (eq + 1) });
            return true;
        };

        double d = 0.0;
        if (arg.rfind ("-", 0) == 0 && arg.size() > 1 && arg != "--library")
            o.given.push_back (arg == "-v" ? "--verbose" : arg);
        // An option given twice says one thing (--float and --bits both say the sample format).
        static const std::set<std::string> singleValued { "--library", "--block", "--tempo", "--seconds", "--rate",
                                                          "--again", "--gap", "--preset", "--state-in", "--state-out",
                                                          "--float", "--bits" };
        if (singleValued.count (arg) != 0)
        {
            const std::string said = arg == "--float" ? arg : arg + " " + (i + 1 < argc ? argv[i + 1] : "");
            const auto [before, first] = saidBefore.emplace (arg == "--float" || arg == "--bits" ? "sample format" : arg, said);
            if (! first && before->second != said)
                return (error = said + " contradicts " + before->second + " given before: give one", false);
        }
        if (arg == "--library")
        {
            const char* v = value();
            if (v == nullptr)
                return (error = "--library needs a path", false);
            o.library = v;
        }
        else if (arg == "--block")
        {
            if (! numberOption (d, 1, 65536, "samples", true))
                return false;
            o.block = (int) d;
        }
        else if (arg == "--tempo")
        {
            if (! numberOption (o.tempo, 1, 999, "bpm"))
                return false;
        }
        else if (arg == "--seconds")
        {
            if (! numberOption (o.seconds, 0.01, 600, "s"))
                return false;
        }
        else if (arg == "--rate")
        {
            if (! numberOption (o.rate, 8000, 384000, "Hz"))
                return false;
        }
        else if (arg == "--set" || arg == "--set-text")
        {
            if (! assignment())
                return false;
        }
        else if (arg == "--again")
        {
            const char* v = value();
            if (v == nullptr)
                return (error = "--again needs a path", false);
            o.again = v;
        }
        else if (arg == "--gap")
        {
            if (! numberOption (o.gapMs, 0, 60000, "ms"))
                return false;
        }
        else if (arg == "--bypass")
        {
            // Said once however often it is given.
            if (! o.bypass)
                o.settings.push_back ({ arg, masterBypassId, "On" });
            o.bypass = true;
        }
        else if (arg == "--verbose" || arg == "-v")
        {
            o.verbose = true;
        }
        else if (arg == "--float")
            o.encoding = SampleEncoding::float32;
        else if (arg == "--bits")
        {
            const char* v = value();
            const std::string bits = v != nullptr ? v : "";
            if (bits == "8" || bits == "16" || bits == "24" || bits == "32")
                o.encoding = bits == "8" ? SampleEncoding::pcm8 : bits == "16" ? SampleEncoding::pcm16
                                                              : bits == "24"   ? SampleEncoding::pcm24
                                                                               : SampleEncoding::pcm32;
            else
                return (error = "--bits takes 8, 16, 24 or 32", false);
        }
        else if (arg == "--preset")
        {
            const char* v = value();
            if (v == nullptr || *v == 0)
                return (error = "--preset needs a preset name", false);
            o.preset = v;
        }
        else if (arg == "--state-in" || arg == "--state-out")
        {
            const char* v = value();
            if (v == nullptr)
                return (error = arg + " needs a file", false);
            (arg == "--state-in" ? o.stateIn : o.stateOut) = v;
        }
        else if (arg == "--version")
            o.showVersion = true;
        else if (arg == "--help" || arg == "-h")
            o.positional.insert (o.positional.begin(), "help");
        else if (arg.rfind ("-", 0) == 0 && arg.size() > 1)
            return (error = "unknown option " + arg, false);
        else
            o.positional.push_back (arg);
    }
    return true;
}

/** Reads every argument; error holds the first fault. It reads on past a fault, so that the command and the
    options given are all known: an option the command does not take is the fault to name, before its value. */
bool parseOptions (int argc, char** argv, Options& o, std::string& error)
{
    std::map<std::string, std::string> saidBefore;
    std::string firstError;
    for (int i = 1; i < argc; ++i)
    {
        if (! parseOption (argc, argv, i, o, saidBefore, error) && firstError.empty())
            firstError = error;
    }
    error = firstError;
    return error.empty();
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

/** What the plug-in shows for a parameter's present value. */
std::string shownValue (HostedEffect& effect, const std::string& id)
{
    AAX_CString shown;
    effect.effectParameters()->GetParameterStringFromValue (id.c_str(), effect.parameterValue (id), &shown, 64);
    return shown.StdString();
}

/** Applies the --set, --set-text and --bypass options; 0, or the exit code with the reason said: 1 for a value
    refused, 2 for two settings of one parameter that ask for different values (two spellings of one value, or
    --bypass and a setting of the master bypass on, are one). Each value is judged before any is set. */
int applySettings (HostedEffect& effect, const Options& o)
{
    std::set<std::string> ids;
    for (const auto& p : effect.parameters())
        ids.insert (p.id);
    std::vector<std::pair<const Setting*, double>> asked;
    for (const auto& setting : o.settings)
    {
        double value = 1.0; // --bypass: on
        if (setting.option == "--set")
        {
            if (! parseNumber (setting.text, value) || value < 0.0 || value > 1.0)
            {
                std::cerr << "vexley-host: --set " << setting.id << ": the value must be a number from 0 to 1\n";
                return 1;
            }
            if (ids.count (setting.id) == 0)
            {
                std::cerr << "vexley-host: the plug-in has no parameter '" << setting.id << "' (see: vexley-host params)\n";
                return 1;
            }
        }
        else if (std::string problem; setting.option == "--set-text" && ! parameterValueFromText (effect, setting.id, setting.text, value, problem))
        {
            std::cerr << "vexley-host: --set-text " << setting.id << ": " << problem << "\n";
            return 1;
        }
        asked.emplace_back (&setting, value);
    }
    std::map<std::string, std::pair<const Setting*, double>> firstOf;
    for (const auto& [setting, value] : asked)
        if (const auto [before, first] = firstOf.emplace (setting->id, std::pair (setting, value)); ! first && ! sameSetting (before->second.second, value))
        {
            std::cerr << "vexley-host: " << setting->said() << " contradicts " << before->second.first->said() << ": give one\n";
            return 2;
        }

    std::vector<std::pair<std::string, std::string>> setFromText; // said once the plug-in holds them
    for (const auto& [setting, value] : asked)
    {
        if (effect.setParameter (setting->id, value) != AAX_SUCCESS)
        {
            std::cerr << "vexley-host: cannot set '" << setting->id << "' to '" << setting->text << "'\n";
            return 1;
        }
        if (setting->option == "--bypass")
            std::cout << "  master bypass on\n";
        else if (setting->option == "--set")
            std::cout << "  set " << setting->id << " = " << value << "\n";
        else
        {
            std::ostringstream said;
            said << "  set " << setting->id << " = " << value << " (\"" << setting->text << "\")";
            setFromText.emplace_back (setting->id, said.str());
        }
    }
    effect.idle();
    for (const auto& [id, said] : setFromText)
        std::cout << said << ", shown as \"" << shownValue (effect, id) << "\"\n";
    return 0;
}

/** Whether the host's master bypass is on in the effect, however the command line switched it. */
bool masterBypassOn (HostedEffect& effect) { return effect.parameterValue (masterBypassId) >= 0.5; }

bool checkChannels (const std::string& path, int channels)
{
    if (channels > 2)
    {
        std::cerr << "vexley-host: '" << path << "' has " << channels << " channels; the plug-in takes mono or stereo\n";
        return false;
    }
    return true;
}

bool readInput (const std::string& path, AudioData& input)
{
    std::string error;
    if (! readAudioFile (path, input, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return false;
    }
    return checkChannels (path, input.numChannels());
}

std::string levels (const AudioData& a)
{
    AudioLevels measured;
    measured.add (a);
    return measured.text();
}

/** What the plug-in said to its user (and reported to the host) since the last call, on stderr. */
void tellPluginMessages (PluginLibrary& library)
{
    for (const auto& text : library.takeMessages())
        std::cerr << "vexley-host: the plug-in says: " << text << "\n";
}

/** One thing the plug-in says, on stderr at once and in one piece: it comes on the plug-in's threads, beside
    the tool's own lines. */
void tellPluginMessageNow (const char* text)
{
    const std::string line = std::string ("vexley-host: the plug-in says: ") + text + "\n";
    std::fwrite (line.data(), 1, line.size(), stderr);
}

/** A refusal's code with its meaning. */
std::string resultText (AAX_Result result)
{
    const char* meaning = result == AAX_ERROR_MALFORMED_CHUNK        ? "a malformed chunk"
                          : result == AAX_ERROR_INCORRECT_CHUNK_SIZE ? "a chunk of a size it does not take"
                          : result == AAX_ERROR_INVALID_CHUNK_ID     ? "a chunk it does not know"
                          : result == AAX_ERROR_NOT_INITIALIZED      ? "it was not ready"
                          : result == AAX_ERROR_NULL_ARGUMENT        ? "a missing argument"
                          : result == AAX_ERROR_UNKNOWN_EXCEPTION    ? "an error inside the plug-in"
                                                                     : nullptr;
    return "result " + std::to_string (result) + (meaning != nullptr ? std::string (": ") + meaning : std::string());
}

/** Whether two output paths name the same regular file (or the same new one). */
bool sameFile (const std::string& a, const std::string& b)
{
    struct stat x
    {
    }, y {};
    if (::stat (a.c_str(), &x) == 0 && ::stat (b.c_str(), &y) == 0)
        return x.st_dev == y.st_dev && x.st_ino == y.st_ino && S_ISREG (x.st_mode);
    return a == b;
}

/** The run's messages go to stderr when standard output is one of its outputs: they would be written into it.
    What preparing the outputs found is told there too. */
void keepMessagesOutOf (const std::vector<const OutputFile*>& outputs)
{
    for (const auto* output : outputs)
        if (output != nullptr)
            for (const auto& notice : output->notices())
                std::cerr << "vexley-host: " << notice << "\n";
    for (const auto* output : outputs)
        if (output != nullptr && output->isWrittenInto (STDOUT_FILENO))
        {
            std::cout.flush();
            std::fflush (stdout);
            ::dup2 (STDERR_FILENO, STDOUT_FILENO);
            return;
        }
}

/** A picture is a PNG: a name with another extension is refused (one without, such as /dev/stdout, is fine). */
bool checkPictureName (const std::string& path, std::string& error)
{
    std::string extension = std::filesystem::path (path).extension().string();
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    if (extension.empty() || extension == ".png")
        return true;
    error = "cannot write '" + path + "': the screenshot is a PNG, not " + extension.substr (1) + " (name it .png)";
    return false;
}

/** Restores the chunks of a state file, one at a time; false (with a message naming the refusal) when the file
    or one of its chunks is refused, or when it holds none. */
bool restoreStateFile (HostedEffect& effect, const std::string& path)
{
    size_t restored = 0;
    const auto take = [&] (const StateChunkHeader& chunk, const std::function<bool (uint8_t*)>& readData, std::string& why) {
        const auto result = effect.setChunkFilledBy (chunk.id, chunk.size, readData);
        if (! result)
            return false;
        tellPluginMessages (effect.pluginLibrary());
        std::cout << "  restored chunk '" << chunkName (chunk.id) << "' (" << chunk.size << " bytes): "
                  << (*result == AAX_SUCCESS ? "ok" : "refused (" + resultText (*result) + ")") << "\n";
        if (*result == kStateNotAppliedResult)
            why = "the plug-in took the state in '" + path + "' but could not apply it (chunk '" + chunkName (chunk.id) + "'): nothing was processed";
        else if (*result != AAX_SUCCESS)
            why = "the plug-in refused the state in '" + path + "' (chunk '" + chunkName (chunk.id) + "', " + resultText (*result) + ")";
        ++restored;
        return *result == AAX_SUCCESS;
    };
    std::string error;
    if (! forEachStateChunk (path, take, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return false;
    }
    if (restored == 0)
    {
        std::cerr << "vexley-host: '" << path << "' holds no chunks: there is no state in it to restore\n";
        return false;
    }
    if (! effect.settle())
        std::cout << "  (the plug-in was still telling the host of its restored values when processing began)\n";
    return true;
}

/** The --preset option on a started instance; false (with a message listing the presets) when it fails. */
bool applyPresetOption (HostedEffect& effect, const Options& o)
{
    if (o.preset.empty())
        return true;
    PresetFile preset;
    std::string error;
    if (! applyPreset (effect, presetFoldersFromEnvironment(), o.preset, preset, error))
    {
        std::cerr << "vexley-host: --preset: " << error << "\n";
        return false;
    }
    std::cout << "  preset '" << preset.name << "' (" << preset.path << ")\n";
    return true;
}

/** A new instance without its start-up preset "Default" (no factory content, or the user removed it) starts from
    no preset and passes its input unchanged: say why, unless the command line gives the state or the preset. */
void warnWithoutFactoryPresets (const Options& o)
{
    if (! o.stateIn.empty() || ! o.preset.empty())
        return;
    const auto folders = presetFoldersFromEnvironment();
    PresetFile found;
    std::string error;
    if (findPreset (folders, "Default", found, error) && found.name == "Default")
        return;
    if (hasFactoryPresets (folders))
        std::cerr << "vexley-host: the preset \"Default\" that a new instance starts from is in neither " << folders.user << " nor "
                  << folders.factory << ": a new instance starts switched off and passes its input unchanged (give --preset NAME, "
                  << "or reinstall the factory presets)\n";
    else
        std::cerr << "vexley-host: no factory presets found: " << folders.factory << " holds none (install them, or set "
                  << "VEXLEY_SYSTEM_DATA_DIR to the folder that holds \"Orvane Software/Presets\"); a new instance starts "
                     "switched off and passes its input unchanged\n";
}

/** Whole-number formats hold nothing past full scale: such samples are clipped when written. */
bool clipsPastFullScale (SampleEncoding encoding)
{
    return encoding == SampleEncoding::pcm8 || encoding == SampleEncoding::pcm16 || encoding == SampleEncoding::pcm24
           || encoding == SampleEncoding::pcm32;
}

int64_t samplesPastFullScale (const float* data, int n)
{
    int64_t count = 0;
    for (int i = 0; i < n; ++i)
        count += std::abs (data[i]) > 1.0f ? 1 : 0;
    return count;
}

/** Where a stream's samples that are not finite lie: the first and the last frame holding one, and how many. */
struct NonFiniteFrames
{
    int64_t first = -1, last = -1;
    uint64_t samples = 0;

    void add (const float* const* channels, int numChannels, int64_t n, int64_t startFrame)
    {
        for (int64_t i = 0; i < n; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                if (! std::isfinite (channels[ch][i]))
                {
                    ++samples;
                    first = first < 0 ? startFrame + i : first;
                    last = startFrame + i;
                }
    }

    std::string where() const
    {
        return first == last ? "at frame " + std::to_string (first) : "at frames " + std::to_string (first) + " to " + std::to_string (last);
    }
};

/** Why a run stopped at output that is not finite: the input held such samples there or before (and the plug-in
    passed them on), or the plug-in made them. */
std::string notFiniteOutputText (const std::string& inPath, const NonFiniteFrames& input, const NonFiniteFrames& output, bool bypassed)
{
    const std::string nothingWritten = ": nothing was written";
    if (input.first < 0 || input.first > output.first)
        return "the plug-in produced samples that are not finite, from frame " + std::to_string (output.first) + " where the input is finite"
               + nothingWritten;
    return "the input '" + inPath + "' holds " + std::to_string (input.samples) + (input.samples == 1 ? " sample that is" : " samples that are")
           + " not finite, " + input.where() + ", and the plug-in" + (bypassed ? " (bypassed)" : "")
           + " passed them on to the output from frame " + std::to_string (output.first) + nothingWritten;
}

/** A lossy file (Ogg Vorbis) does not hold the samples it was given: its levels and its comparison with the input
    are measured on what it holds, read back beside the input, into fresh `level` and `likeness`. False with `error`
    set when either cannot be read. */
bool measureWhatTheFileHolds (const std::string& inPath, const std::string& written, int channels, int block, AudioLevels& level,
                              AudioLikeness& likeness, std::string& error)
{
    auto input = openAudioFile (inPath, error);
    auto output = input != nullptr ? openAudioFile (written, error) : nullptr;
    if (output == nullptr)
        return false;
    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) block)), out = in;
    std::vector<float*> inPointers, outPointers;
    for (int ch = 0; ch < channels; ++ch)
    {
        inPointers.push_back (in[(size_t) ch].data());
        outPointers.push_back (out[(size_t) ch].data());
    }
    for (;;)
    {
        const int64_t n = input->read (inPointers.data(), block, error);
        const int64_t m = n > 0 ? output->read (outPointers.data(), (int) n, error) : n;
        if (n < 0 || m < 0)
            return false;
        if (m == 0)
            return true;
        for (int ch = 0; ch < channels; ++ch)
        {
            level.add (outPointers[(size_t) ch], (size_t) m);
            likeness.add (inPointers[(size_t) ch], outPointers[(size_t) ch], (size_t) m);
        }
    }
}

/** A new instance as the command line asks for it: started up (its Default preset), then the state and the
    preset given applied. False (with a message) when one of them was refused. */
bool startInstance (HostedEffect& effect, const Options& o)
{
    // The instance is playing its start-up preset already; what the command line gives goes over it.
    // The plug-in itself tells why its user folder or the factory copy failed (on stderr, as all it says).
    warnWithoutFactoryPresets (o);
    if (! o.stateIn.empty() && ! restoreStateFile (effect, o.stateIn))
        return false;
    return applyPresetOption (effect, o);
}

std::string clockText (double seconds)
{
    char text[32];
    const auto whole = (long) seconds;
    std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

int commandDescribe (PluginLibrary& library)
{
    const Registration reg = library.registerPlugin();
    std::cout << reg.text;
    return reg.result == AAX_SUCCESS ? 0 : 1;
}

int commandParams (PluginLibrary& library, const Options& o)
{
    HostedEffect effect (library, 2, 48000.0);
    if (! effect.isValid())
    {
        std::cerr << "vexley-host: " << effect.errorText() << "\n";
        return 1;
    }
    // The values the instance plays: after its start-up preset (or the state and preset asked for).
    if (! startInstance (effect, o))
        return 1;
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
        std::cerr << "vexley-host: process needs IN and OUT\n";
        return 2;
    }
    const std::string& inPath = o.positional[1];
    const std::string& outPath = o.positional[2];
    std::string error;
    auto reader = openAudioFile (inPath, error);
    if (reader == nullptr)
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    const AudioFileInfo info = reader->info();
    if (! checkChannels (inPath, info.numChannels))
        return 1;
    // An output named without an extension (a device such as /dev/null, a pipe) takes the input's format.
    OutputFormat format;
    if (! chooseOutputFormat (outPath, info, o.encoding, format, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 2;
    }

    // Every output is written in full beside its target first and put in place only when all of them are:
    // a failed run leaves the old files as they were. Their folders are checked before anything is processed.
    OutputFile audioOut (outPath);
    std::unique_ptr<OutputFile> stateOut;
    if (! o.stateOut.empty())
        stateOut = std::make_unique<OutputFile> (o.stateOut);
    if (stateOut != nullptr && sameFile (outPath, o.stateOut))
    {
        std::cerr << "vexley-host: the audio output and --state-out are the same file\n";
        return 2;
    }
    // An output is never written over what the run reads.
    for (const auto& [output, what] : { std::pair (outPath, "the audio output"), std::pair (o.stateOut, "--state-out") })
        for (const auto& [input, read] : { std::pair (inPath, "the input"), std::pair (o.stateIn, "--state-in") })
            if (! output.empty() && ! input.empty() && sameFile (output, input))
            {
                std::cerr << "vexley-host: " << what << " '" << output << "' is " << read << " '" << input << "': the run would write over what it reads\n";
                return 2;
            }
    if (! audioOut.prepare (error) || (stateOut != nullptr && ! stateOut->prepare (error)))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    keepMessagesOutOf ({ &audioOut, stateOut.get() });

    HostedEffect effect (library, info.numChannels, info.sampleRate);
    if (! effect.isValid())
    {
        std::cerr << "vexley-host: " << effect.errorText() << "\n";
        return 1;
    }
    effect.transport().tempo = o.tempo;
    std::cout << "vexley-host: loaded the plug-in (" << info.numChannels << " channel" << (info.numChannels == 1 ? "" : "s") << ", "
              << info.sampleRate << " Hz, tempo " << o.tempo << " bpm)\n";
    if (! startInstance (effect, o))
        return 1;
    if (const int refused = applySettings (effect, o); refused != 0)
        return refused;
    const bool bypassed = masterBypassOn (effect);

    auto writer = createAudioFile (audioOut.writePath(), format, info.sampleRate, info.numChannels, error);
    if (writer == nullptr)
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    // What was written so far goes with the outputs, which nothing has committed.
    const auto fail = [&] (const std::string& why) {
        std::cerr << "vexley-host: " << why << "\n";
        writer.reset();
        return 1;
    };

    const int channels = info.numChannels;
    const int block = o.block;
    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) block));
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) block));
    std::vector<float*> inPointers, outPointers;
    for (int ch = 0; ch < channels; ++ch)
    {
        inPointers.push_back (in[(size_t) ch].data());
        outPointers.push_back (out[(size_t) ch].data());
    }

    // A progress line only where someone watches it, and only when the wait is worth telling.
    const bool showProgress = isatty (STDERR_FILENO) != 0 && (double) info.numFrames / info.sampleRate > 30.0;
    AudioLevels inputLevel, outputLevel;
    NonFiniteFrames inputNotFinite, outputNotFinite;
    const bool clips = clipsPastFullScale (format.encoding);
    int64_t clipped = 0;
    AudioLikeness likeness;
    int64_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastProgress = start;
    while (true)
    {
        const int64_t n = reader->read (inPointers.data(), block, error);
        if (n < 0)
            return fail (error);
        if (n == 0)
            break;
        effect.tryIdle();
        effect.process (inPointers.data(), outPointers.data(), (int) n);
        const auto inputNonFinite = inputLevel.nonFinite;
        for (int ch = 0; ch < channels; ++ch)
            inputLevel.add (inPointers[(size_t) ch], (size_t) n);
        if (inputLevel.nonFinite != inputNonFinite)
            inputNotFinite.add (inPointers.data(), channels, n, frames);
        outputNotFinite.add (outPointers.data(), channels, n, frames);
        if (outputNotFinite.samples > 0)
        {
            writer.reset();
            // Where the input holds them too tells where they came from: the rest of it is read to say where.
            int64_t more = 0;
            for (int64_t at = frames + n; (more = reader->read (inPointers.data(), block, error)) > 0; at += more)
                inputNotFinite.add (inPointers.data(), channels, more, at);
            return fail (notFiniteOutputText (inPath, inputNotFinite, outputNotFinite, bypassed));
        }
        // What the file holds is measured and compared: whole numbers are rounded and clipped.
        for (int ch = 0; ch < channels; ++ch)
        {
            if (clips)
                clipped += samplesPastFullScale (outPointers[(size_t) ch], (int) n);
            toStoredSamples (outPointers[(size_t) ch], (size_t) n, format.encoding);
            outputLevel.add (outPointers[(size_t) ch], (size_t) n);
            likeness.add (inPointers[(size_t) ch], outPointers[(size_t) ch], (size_t) n);
        }
        if (! writer->write (outPointers.data(), (int) n, error))
            return fail (error);
        frames += n;

        if (showProgress)
            if (const auto now = std::chrono::steady_clock::now(); now - lastProgress > std::chrono::milliseconds (250))
            {
                lastProgress = now;
                std::fprintf (stderr, "\r  processing: %3d%% (%s of %s)", (int) (100 * frames / std::max<int64_t> (1, info.numFrames)),
                              clockText ((double) frames / info.sampleRate).c_str(), clockText ((double) info.numFrames / info.sampleRate).c_str());
                std::fflush (stderr);
            }
    }
    effect.idle();
    if (showProgress)
        std::fprintf (stderr, "\r%60s\r", "");
    if (! writer->close (error))
        return fail (error);
    writer.reset();
    // A lossy file is measured on what it holds, read back; an input that cannot be read again (a pipe) keeps the
    // measures of the samples given to the encoder.
    if (AudioLevels held; format.container == Container::ogg)
        if (AudioLikeness heldLikeness; measureWhatTheFileHolds (inPath, audioOut.writePath(), channels, block, held, heldLikeness, error))
            outputLevel = held, likeness = heldLikeness;
    std::vector<Chunk> chunks;
    if (stateOut != nullptr)
    {
        const auto saved = effect.saveState (chunks);
        tellPluginMessages (library);
        if (saved != AAX_SUCCESS || ! writeStateContent (*stateOut, chunks, error))
        {
            std::cerr << "vexley-host: could not save the state" << (saved != AAX_SUCCESS ? " (" + resultText (saved) + ")" : ": " + error)
                      << "; nothing was written\n";
            return 1;
        }
    }
    if (! commitOutputs ({ &audioOut, stateOut.get() }, error, [] (const std::string& text) { std::cerr << "vexley-host: " << text << "\n"; }))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double audioSeconds = (double) frames / info.sampleRate;
    const double pluginSeconds = (double) effect.processTimeNanos() * 1.0e-9;
    std::printf ("  processed %lld frames (%.2f s of audio) in blocks of %d in %.3f s: %.0fx real time\n", (long long) frames, audioSeconds, block,
                 seconds, seconds > 0 ? audioSeconds / seconds : 0.0);
    std::printf ("  inside the plug-in's process calls: %.3f s, %.1f ns per frame\n", pluginSeconds,
                 frames > 0 ? (double) effect.processTimeNanos() / (double) frames : 0.0);
    AudioFileInfo written;
    written.container = format.container;
    written.encoding = format.encoding;
    std::cout << "  input:  " << info.description() << ", " << inputLevel.text() << "\n  output: " << written.description() << ", "
              << outputLevel.text() << "\n";
    std::cout << "  output " << (likeness.equal() ? "equals" : "differs from") << " the input" << likeness.finiteOnlyText() << "\n";
    std::cout << "  wrote " << outPath << "\n";
    if (clipped > 0)
        std::cerr << "vexley-host: warning: " << clipped << " sample" << (clipped == 1 ? " was" : "s were") << " past full scale and clipped in "
                  << outPath << " (" << written.description() << "); write --float to keep them\n";

    if (stateOut != nullptr)
    {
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
        std::cerr << "vexley-host: roundtrip needs IN\n";
        return 2;
    }
    AudioData input;
    if (! readInput (o.positional[1], input))
        return 1;

    std::vector<Chunk> saved, resaved;
    AudioData first, second;
    bool bypassed = false;
    {
        HostedEffect effect (library, input.numChannels(), input.sampleRate);
        if (! effect.isValid())
        {
            std::cerr << "vexley-host: " << effect.errorText() << "\n";
            return 1;
        }
        if (! startInstance (effect, o))
            return 1;
        if (const int refused = applySettings (effect, o); refused != 0)
            return refused;
        bypassed = masterBypassOn (effect);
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
        // The master bypass is the host's, never in the state: a host restoring its session sets it again,
        // however it was switched on.
        if (bypassed)
            effect.setParameter (masterBypassId, 1.0);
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
    const auto known = validationFamilies();
    for (const auto& family : families)
        if (std::find (known.begin(), known.end(), family) == known.end())
        {
            std::string names;
            for (const auto& f : known)
                names += (names.empty() ? "" : ", ") + f;
            std::cerr << "vexley-host: validate: no family named '" << family << "' (the families: " << names << ")\n";
            return 2;
        }
    if (families.empty())
        for (const auto& f : known)
            if (f != "editor")
                families.push_back (f);
    int failed = 0;
    for (const auto& family : families)
    {
        const auto report = runValidation (library, family);
        // The families hand the plug-in bad input on purpose: what it says of that is news only when asked for,
        // or when the family failed.
        const auto said = library.takeMessages();
        std::cout << (report.passed() ? "PASS  " : "FAIL  ") << family << "\n";
        for (const auto& f : report.failures)
            std::cout << "      " << f << "\n";
        if (o.verbose || ! report.passed())
            for (const auto& text : said)
                std::cout << "      the plug-in says: " << text << "\n";
        failed += report.passed() ? 0 : 1;
    }
    std::cout << (families.size() - (size_t) failed) << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

/** The effect with its editor open in the window and the window fitted to it; null with the reason said. */
std::unique_ptr<HostedEffect> openEditorIn (PluginLibrary& library, HostWindow& window, const char* what, int& width, int& height)
{
    if (! window.isValid())
    {
        std::cerr << "vexley-host: " << what << " needs a display (DISPLAY is not usable)\n";
        return nullptr;
    }
    auto effect = std::make_unique<HostedEffect> (library, 2, 48000.0);
    if (! effect->isValid())
        return nullptr;
    if (! effect->openEditor (window.nativeHandle(), width, height))
    {
        std::cerr << "vexley-host: the editor did not open\n";
        return nullptr;
    }
    window.resize (width, height);
    return effect;
}

/** Fits the window to the editor again when the editor has resized itself (its favourites row shown or hidden, a
    drag of its corner): a window of its first size would cut the editor off. */
void followEditorSize (HostedEffect& effect, HostWindow& window, int& width, int& height)
{
    int w = 0, h = 0;
    if (effect.requestedViewSize (w, h) && (w != width || h != height))
    {
        width = w;
        height = h;
        window.resize (width, height);
    }
}

/** Feeds an effect the demo loop round and round at the pace of the clock, as a host playing it in a loop does:
    each call processes the frames that came due since the last. */
class DemoLoopAtRealTime
{
public:
    explicit DemoLoopAtRealTime (HostedEffect& e) : effect (e), player (48000.0) {}

    void playDue()
    {
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        int64_t due = (int64_t) (elapsed * player.sampleRate()) - played;
        // A machine that stalled skips what it missed rather than racing through it.
        const auto mostAtOnce = (int64_t) (player.sampleRate() / 4);
        if (due > mostAtOnce)
        {
            played += due - mostAtOnce;
            due = mostAtOnce;
        }
        if (due <= 0)
            return;
        effect.processFile (player.next ((size_t) due), 512);
        played += due;
    }

private:
    HostedEffect& effect;
    DemoLoopPlayer player;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t played = 0;
};

int commandEditor (PluginLibrary& library, const Options& o)
{
    // The editor shows a new instance: without its start-up preset, one switched off (say why).
    warnWithoutFactoryPresets (o);
    HostWindow window (800, 600);
    int width = 0, height = 0;
    const auto effect = openEditorIn (library, window, "the editor", width, height);
    if (effect == nullptr)
        return 1;
    std::cout << "editor open (" << width << " x " << height << "); the demo loop plays for " << o.seconds << " s\n";
    DemoLoopAtRealTime audio (*effect);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (o.seconds);
    while (std::chrono::steady_clock::now() < end && ! window.closeRequested())
    {
        audio.playDue();
        followEditorSize (*effect, window, width, height);
        window.sync();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    effect->closeEditor();
    return 0;
}

int commandScreenshot (PluginLibrary& library, const Options& o)
{
    if (o.positional.size() != 2)
    {
        std::cerr << "vexley-host: screenshot needs OUT.png\n";
        return 2;
    }
    if (o.again.empty() && std::find (o.given.begin(), o.given.end(), "--gap") != o.given.end())
    {
        std::cerr << "vexley-host: --gap is the time between two pictures: it needs --again OUT2.png\n";
        return 2;
    }
    std::string error;
    for (const auto& name : { o.positional[1], o.again })
        if (! name.empty() && ! checkPictureName (name, error))
        {
            std::cerr << "vexley-host: " << error << "\n";
            return 2;
        }
    if (! o.again.empty() && sameFile (o.positional[1], o.again))
    {
        std::cerr << "vexley-host: --again '" << o.again << "' names the first picture's file: give another\n";
        return 2;
    }

    // Both pictures are written in full beside their targets and put in place together at the end; their
    // folders are checked before the editor opens.
    OutputFile first (o.positional[1]);
    std::unique_ptr<OutputFile> second;
    if (! o.again.empty())
        second = std::make_unique<OutputFile> (o.again);
    if (! first.prepare (error) || (second != nullptr && ! second->prepare (error)))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    keepMessagesOutOf ({ &first, second.get() });

    // The picture shows a new instance: without its start-up preset, one switched off (say why).
    warnWithoutFactoryPresets (o);
    HostWindow window (800, 600);
    int width = 0, height = 0;
    const auto effect = openEditorIn (library, window, "the screenshot", width, height);
    if (effect == nullptr)
        return 1;

    // The demo loop round and round at real time; the window is looked after between its slices.
    constexpr int sliceMs = 20;
    DemoLoopAtRealTime audio (*effect);
    const auto playFor = [&] (double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            audio.playDue();
            followEditorSize (*effect, window, width, height);
            window.keepCapturable(); // other programs' windows may open over it
            window.sync();
            std::this_thread::sleep_for (std::chrono::milliseconds (sliceMs));
        }
        window.sync();
    };

    playFor (o.seconds);
    // A window the editor has not painted yet is one flat colour: the loop plays on (a bounded number of
    // slices) until a capture shows a painted frame, and that frame is the picture: no blank one is written.
    constexpr int slicesToWaitForAFrame = 500;
    const auto waitForAPaintedFrame = [&] (HostWindow::Frame& frame) {
        std::string ignored;
        for (int slice = 0;; ++slice)
        {
            if (window.capture (frame, ignored) && frame.painted())
                return true;
            if (slice == slicesToWaitForAFrame)
                return false;
            playFor (sliceMs / 1000.0);
        }
    };
    const std::string paintedNothing = "the editor painted nothing within " + std::to_string (slicesToWaitForAFrame * sliceMs / 1000) + " s of audio";
    HostWindow::Frame picture;
    if (! waitForAPaintedFrame (picture))
    {
        effect->closeEditor();
        std::cerr << "vexley-host: " << paintedNothing << "; no picture written\n";
        return 1;
    }
    bool written = HostWindow::writePng (picture, first.writePath(), first.path(), error);
    if (written && second != nullptr)
    {
        // The second picture is of a later frame: after the gap the loop plays on (a bounded number of slices)
        // until the window shows something new, which a stalled machine may not have drawn in the gap, then
        // for the gap once more, so that every view's timer has had its turn.
        const HostWindow::Frame before = picture;
        HostWindow::Frame later;
        std::string ignored;
        playFor (o.gapMs / 1000.0);
        for (int slice = 0; slice < slicesToWaitForAFrame; ++slice)
        {
            if (! window.capture (later, ignored) || later != before)
            {
                playFor (o.gapMs / 1000.0);
                break;
            }
            playFor (sliceMs / 1000.0);
        }
        if (waitForAPaintedFrame (picture))
            written = HostWindow::writePng (picture, second->writePath(), second->path(), error);
        else
        {
            written = false;
            error = paintedNothing;
        }
    }
    effect->closeEditor();
    if (! written)
    {
        std::cerr << "vexley-host: " << error << "; no picture written\n";
        return 1;
    }
    if (! commitOutputs ({ &first, second.get() }, error, [] (const std::string& text) { std::cerr << "vexley-host: " << text << "\n"; }))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 1;
    }
    int w = width, h = height;
    window.getSize (w, h);
    std::cout << "wrote " << o.positional[1] << (o.again.empty() ? "" : " and " + o.again) << " (" << w << " x " << h << ")\n";
    return 0;
}

int commandGenerate (const Options& o)
{
    if (o.positional.size() != 2)
    {
        std::cerr << "vexley-host: generate needs OUT\n";
        return 2;
    }
    std::string error;
    OutputFormat format;
    if (! chooseOutputFormat (o.positional[1], SampleEncoding::float32, o.encoding, format, error))
    {
        std::cerr << "vexley-host: " << error << "\n";
        return 2;
    }
    const AudioData loop = makeDemoLoop (o.rate, o.seconds);
    if (! writeAudioFile (o.positional[1], loop, format, error))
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
    const char* seeHelp = "(vexley-host --help lists the commands and their options)\n";
    if (! parseOptions (argc, argv, o, error))
    {
        // An option the command does not take is the first fault, whatever value followed it.
        if (const auto taken = o.positional.empty() ? optionsOfCommands().end() : optionsOfCommands().find (o.positional[0]);
            taken != optionsOfCommands().end())
            for (const auto& option : o.given)
                if (taken->second.count (option) == 0 && isOptionOfSomeCommand (option))
                {
                    std::cerr << "vexley-host: " << taken->first << " does not take " << option << "\n"
                              << seeHelp;
                    return 2;
                }
        std::cerr << "vexley-host: " << error << "\n"
                  << seeHelp;
        return 2;
    }
    if (o.showVersion && o.positional.empty())
    {
        std::cout << "vexley-host " << vexley::version::packageText << "\n";
        return 0;
    }
    if (o.positional.empty() || o.positional[0] == "help")
    {
        std::cout << usage;
        return o.positional.empty() ? 2 : 0;
    }
    const std::string command = o.positional[0];
    const auto& commands = optionsOfCommands();
    const auto known = commands.find (command);
    if (known == commands.end())
    {
        std::cerr << "vexley-host: unknown command '" << command << "'\n"
                  << seeHelp;
        return 2;
    }
    for (const auto& option : o.given)
        if (known->second.count (option) == 0)
        {
            std::cerr << "vexley-host: " << command << " does not take " << option << "\n"
                      << seeHelp;
            return 2;
        }
    if (command == "generate")
        return commandGenerate (o);

    // Rendering a file and listing parameters need nothing of the maker's service: the plug-in stays off it (no
    // request, no look-up of its host). The commands that run the plug-in as a user's host does (its window,
    // its registration and the validation families) leave it as the user's settings say.
    if (command == "process" || command == "roundtrip" || command == "params")
        ::setenv ("VEXLEY_SERVICE_OFF", "1", 1); // the plug-in's switch (service/ServiceAddress.h)

    int result = 1;
    {
        PluginLibrary library;
        // The editor runs until its window is closed, or a signal ends it: what the plug-in says is told as it
        // comes, never left for an end that a signal would skip.
        if (command == "editor")
            library.tellMessagesAsTheyCome (tellPluginMessageNow);
        if (! loadLibrary (library, o))
            return 1;
        if (command == "describe")
            result = commandDescribe (library);
        else if (command == "params")
            result = commandParams (library, o);
        else if (command == "process")
            result = commandProcess (library, o);
        else if (command == "roundtrip")
            result = commandRoundTrip (library, o);
        else if (command == "validate")
            result = commandValidate (library, o);
        else if (command == "editor")
            result = commandEditor (library, o);
        else if (command == "screenshot")
            result = commandScreenshot (library, o);

        tellPluginMessages (library);
        if (! library.unload (error))
        {
            std::cerr << "vexley-host: " << error << "\n";
            result = 1;
        }
        tellPluginMessages (library); // what it said while it shut down
    }
    return result;
}
