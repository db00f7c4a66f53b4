// vexley-render: runs the plug-in's processor (made by the plug-in factory, as a host would get it) over an
// audio file (WAV, AIFF, FLAC or Ogg Vorbis), block by block, and writes the result in the format OUT's
// extension names (IN's when it has none, as for /dev/null), at the same rate, channel count and sample format.
// OUT and the parameter values are taken and refused as the host tool takes and refuses them.
//
// The processor starts from the same preset as a new instance in a host ("Default", or the one --preset names,
// from the user's preset folder or the factory folder), then takes the values given on the command line; it
// reads and writes no user settings: the program runs itself in a child process whose HOME and TMPDIR point
// into a fresh temporary folder (the preset folders are found before, in the user's own environment). The input is checked before anything is written (a missing file, one that is no audio
// file, one without frames and one whose header declares more audio than it holds are refused at once), and
// the result reaches OUT only when the whole file was rendered: a failed render leaves nothing behind.

#include "tools/ToolFiles.h"
#include "dsp/ModFilter.h"
#include "foundation/IsolatedProcess.h"
#include "dsp/PluginFactory.h"
#include "foundation/AudioFile.h"
#include "foundation/DecimalText.h"
#include "foundation/OutsideNumbers.h"
#include "hosttool/OutputFiles.h"
#include "hosttool/ParameterText.h"
#include "hosttool/PresetFiles.h"
#include "service/ServiceAddress.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace juce
{
// The message loop's one-step dispatch (JUCE's own, not in its headers): true when it handled a message,
// false at once when none was waiting, where runDispatchLoopUntil would sleep.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int usageError = 2;
constexpr int renderError = 1;
constexpr int largestBlock = 65536;

const char* const usageText =
    "usage: vexley-render IN OUT [--block N] [--preset NAME] [--enabled 0|1] [--param id=value ...]\n"
    "\n"
    "Runs Vexley over IN (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo) and writes OUT in the format its\n"
    "extension names (.wav, .aif, .flac, .ogg; IN's when it has none, as /dev/null), at IN's rate, channel\n"
    "count and sample format.\n"
    "  --block N         host block size in samples, 1 to 65536 (default 512)\n"
    "  --preset NAME     start from this factory or user preset instead of \"Default\"\n"
    "  --enabled 0|1     the plug-in's power switch (default 1)\n"
    "  --param id=value  a parameter by its host id, as vexley-host --set-text takes it: a number in its own\n"
    "                    units or another of the same dimension, or the words it shows (e.g. FreqMod=80,\n"
    "                    Base=400, \"Base=1 kHz\", Threshold=-30, Mode=1); a value outside the range is\n"
    "                    refused. Repeatable; a parameter given two values is refused.\n"
    "  --list            prints the parameters' ids, ranges and current values\n";

struct ParamSetting
{
    juce::String id, text;
};

struct Options
{
    juce::File input, output;
    int blockSize = 512;
    juce::String preset; // empty: the start-up preset a host's new instance plays
    bool enabled = true;
    bool listOnly = false;
    std::vector<ParamSetting> params;
};

/** A number option's value, read as the host tool reads its own: decimal and wholly a finite number. */
std::optional<double> parseNumber (const juce::String& text)
{
    return vexley::readFiniteDecimal (text.toStdString());
}

std::optional<Options> parseArguments (const juce::StringArray& args, juce::String& error)
{
    Options options;
    juce::StringArray files;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        auto nextValue = [&] (const char* option) -> std::optional<juce::String> {
            if (i + 1 >= args.size())
            {
                error = juce::String (option) + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };

        if (arg == "--block")
        {
            const auto text = nextValue ("--block");
            const auto number = text ? parseNumber (*text) : std::nullopt;
            if (! number || *number != std::floor (*number) || *number < 1 || *number > largestBlock)
            {
                error = error.isNotEmpty() ? error : "--block takes a whole number from 1 to " + juce::String (largestBlock);
                return std::nullopt;
            }
            options.blockSize = (int) *number;
        }
        else if (arg == "--enabled")
        {
            const auto text = nextValue ("--enabled");
            if (! text || (*text != "0" && *text != "1"))
            {
                error = error.isNotEmpty() ? error : "--enabled takes 0 or 1";
                return std::nullopt;
            }
            options.enabled = *text == "1";
        }
        else if (arg == "--preset")
        {
            const auto text = nextValue ("--preset");
            if (! text || text->isEmpty())
            {
                error = error.isNotEmpty() ? error : "--preset needs a preset name";
                return std::nullopt;
            }
            options.preset = *text;
        }
        else if (arg == "--param")
        {
            const auto text = nextValue ("--param");
            if (! text)
                return std::nullopt;

            // The value is judged once the parameter's range is known, as the host tool judges it.
            const auto id = text->upToFirstOccurrenceOf ("=", false, false).trim();
            if (! text->contains ("=") || id.isEmpty())
            {
                error = "--param takes id=value: " + *text;
                return std::nullopt;
            }
            options.params.push_back ({ id, text->fromFirstOccurrenceOf ("=", false, false) });
        }
        else if (arg == "--list")
        {
            options.listOnly = true;
        }
        else if (arg.startsWith ("--"))
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        else
        {
            files.add (arg);
        }
    }

    if (options.listOnly && files.isEmpty())
        return options;

    if (files.size() != 2)
    {
        error = "give one input and one output file";
        return std::nullopt;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    options.input = here.getChildFile (files[0]);
    options.output = here.getChildFile (files[1]);
    return options;
}

//==============================================================================
/** 120 bpm in 4/4, playing from the start of the file. */
struct RenderPlayHead : juce::AudioPlayHead
{
    explicit RenderPlayHead (double rate) : sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition ((double) position / sampleRate * 2.0);
        return info;
    }

    double sampleRate;
    juce::int64 position = 0;
};

bool waitUntilLoaded (vexley::VexleyProcessor& p)
{
    auto* messages = juce::MessageManager::getInstance();
    auto& af = p.autoFilter;
    for (int i = 0; i < 1000; ++i)
    {
        messages->runDispatchLoopUntil (10);
        bool loading = false;
        for (vexley::InternalPlugin* each : { static_cast<vexley::InternalPlugin*> (&p),
                                              static_cast<vexley::InternalPlugin*> (&p.envFollower),
                                              static_cast<vexley::InternalPlugin*> (&af),
                                              static_cast<vexley::InternalPlugin*> (&af.lfo),
                                              static_cast<vexley::InternalPlugin*> (&af.spectrum) })
            loading = loading || each->isLoading();
        if (! loading)
            return true;
    }
    return false;
}

vexley::MidiParam* findParameter (vexley::VexleyProcessor& p, const juce::String& id)
{
    for (auto* param : p.params)
        if (param->getParameterID() == id)
            return param;
    return nullptr;
}

void listParameters (vexley::VexleyProcessor& p)
{
    for (auto* param : p.params)
    {
        const auto range = param->getRange();
        const auto* vo = param->getValueObject();
        std::cout << param->getParameterID() << "  \"" << param->getName (100) << "\"  " << range.start << " .. "
                  << range.end << " " << param->getLabel() << "  now " << (vo != nullptr ? vo->getValue() : 0.0f) << "\n";
    }
}

/** What a host shows for the parameter at a normalised value: its text, with its unit after a number. */
std::string shownText (const vexley::MidiParam& param, float normalised)
{
    const auto text = param.getText (normalised, 1024).trim();
    const auto label = param.getLabel().trim();
    const bool number = vexley::readWholeNumber (text).has_value();
    return (number && label.isNotEmpty() ? text + " " + label : text).toStdString();
}

/** The normalised value for a --param text, judged as the host tool judges --set-text (the same words); false
    with the reason said. */
bool valueOfSetting (const vexley::MidiParam& param, const ParamSetting& setting, double& value)
{
    const vexley::host::ParameterTexts texts { shownText (param, 0.0f), shownText (param, 1.0f), [&param] (const std::string& typed, double& out) {
                                                  const auto text = juce::String::fromUTF8 (typed.c_str()).trim();
                                                  if (! param.understandsText (text))
                                                      return false;
                                                  const float read = param.getValueForText (text);
                                                  out = juce::jlimit (0.0, 1.0, (double) read);
                                                  return std::isfinite (read);
                                              } };
    std::string problem;
    if (vexley::host::valueFromText (texts, setting.text.toStdString(), value, problem))
        return true;
    std::cerr << "vexley-render: --param " << setting.id << ": " << problem << "\n";
    return false;
}

/** Applies the --enabled and --param options; 0, or the exit code with the reason said: renderError for a value
    refused, usageError for two --param of one parameter that ask for different values (as the host tool refuses
    them; two spellings of one value are one). Every value is judged before any is set. */
int applySettings (vexley::VexleyProcessor& p, const Options& options)
{
    p.enabledParam.updateValue (options.enabled ? 1.0f : 0.0f, true);

    std::vector<std::pair<vexley::MidiParam*, double>> values;
    std::map<juce::String, std::pair<const ParamSetting*, double>> firstOf;
    for (const auto& setting : options.params)
    {
        auto* param = findParameter (p, setting.id);
        if (param == nullptr)
        {
            std::cerr << "vexley-render: no parameter with the id \"" << setting.id << "\"; --list shows them\n";
            return renderError;
        }
        double value = 0.0;
        if (! valueOfSetting (*param, setting, value))
            return renderError;
        values.emplace_back (param, value);
        firstOf.emplace (setting.id, std::pair (&setting, value));
    }
    for (size_t i = 0; i < options.params.size(); ++i)
    {
        const auto& setting = options.params[i];
        const auto& [first, firstValue] = firstOf.at (setting.id);
        if (! vexley::host::sameSetting (firstValue, values[i].second))
        {
            std::cerr << "vexley-render: --param " << setting.id << "=" << setting.text << " contradicts --param " << first->id << "=" << first->text
                      << ": give one\n";
            return usageError;
        }
    }
    for (const auto& [param, value] : values)
        param->updateValue ((float) value, true);
    return 0;
}

using vexley::tools::sameFile;

// The preset folders of the user who runs the tool, handed to the isolated child that renders.
constexpr const char* userPresetsVariable = "VEXLEY_RENDER_USER_PRESETS";
constexpr const char* factoryPresetsVariable = "VEXLEY_RENDER_FACTORY_PRESETS";

void handPresetFoldersToChild()
{
    const auto folders = vexley::host::presetFoldersFromEnvironment();
    setenv (userPresetsVariable, folders.user.c_str(), 1);
    setenv (factoryPresetsVariable, folders.factory.c_str(), 1);
}

vexley::host::PresetFolders presetFoldersFromParent()
{
    vexley::host::PresetFolders folders;
    if (const char* user = std::getenv (userPresetsVariable))
        folders.user = user;
    if (const char* factory = std::getenv (factoryPresetsVariable))
        folders.factory = factory;
    return folders;
}

/** Restores the preset a new instance starts from (as in a host: "Default"), or the one asked for. A missing
    Default is said on stderr and the render goes on from the processor's initial values; a named preset that
    is missing or refused ends the render (false). */
bool applyStartPreset (vexley::VexleyProcessor& p, const Options& options)
{
    const auto folders = presetFoldersFromParent();
    const std::string name = options.preset.isEmpty() ? "Default" : options.preset.toStdString();
    vexley::host::PresetFile found;
    std::string error;
    if (! vexley::host::findPreset (folders, name, found, error))
    {
        if (options.preset.isNotEmpty())
        {
            std::cerr << "vexley-render: --preset: " << error << "\n";
            return false;
        }
        std::cerr << "vexley-render: no factory presets found: " << folders.factory
                  << " holds no \"Default\"; the render starts from the processor's initial values\n";
        return true;
    }

    std::vector<uint8_t> state;
    if (! vexley::host::readPresetState (found.path, state, error))
    {
        std::cerr << "vexley-render: " << error << "\n";
        return false;
    }
    if (! p.setStateFromData (state.data(), (int) state.size(), false))
    {
        std::cerr << "vexley-render: the processor refused the preset '" << found.name << "' (" << found.path << ")\n";
        return false;
    }
    return true;
}

/** Handles every message waiting on the message thread, without waiting for more. */
void serviceMessages()
{
    for (int handled = 0; handled < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++handled)
    {
    }
}

int render (const Options& options)
{
    using namespace vexley::host;
    using namespace vexley::audiofile;

    if (! options.listOnly)
    {
        if (sameFile (options.input, options.output))
        {
            std::cerr << "vexley-render: OUT must not be IN\n";
            return usageError;
        }
    }

    // The input is judged before the processor is made or anything is written.
    std::string error;
    std::unique_ptr<AudioFileReader> reader;
    OutputFormat format;
    std::unique_ptr<OutputFile> output;
    if (! options.listOnly)
    {
        reader = openAudioFile (options.input.getFullPathName().toStdString(), error);
        if (reader == nullptr)
        {
            std::cerr << "vexley-render: " << error << "\n";
            return renderError;
        }
        if (reader->info().numChannels > 2)
        {
            std::cerr << "vexley-render: only mono and stereo files; " << options.input.getFileName() << " has "
                      << reader->info().numChannels << " channels\n";
            return renderError;
        }
        if (! chooseOutputFormat (options.output.getFullPathName().toStdString(), reader->info(), SampleEncoding::other, format, error))
        {
            std::cerr << "vexley-render: " << error << "\n";
            return usageError;
        }
        // Written whole beside OUT (or into a pipe or device) and put in place at the end: a failed or
        // interrupted run leaves OUT as it was.
        output = std::make_unique<OutputFile> (options.output.getFullPathName().toStdString());
        if (! output->prepare (error))
        {
            std::cerr << "vexley-render: " << error << "\n";
            return renderError;
        }
        for (const auto& notice : output->notices())
            std::cerr << "vexley-render: " << notice << "\n";
    }

    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    auto* processor = dynamic_cast<vexley::VexleyProcessor*> (made.get());
    if (processor == nullptr)
    {
        std::cerr << "vexley-render: the plug-in factory made no Vexley processor\n";
        return renderError;
    }

    // The start-up preset is restored here and waited for: none arrives half-way through the file.
    processor->loadDefaultPreset = false;

    if (options.listOnly)
    {
        if (! applyStartPreset (*processor, options) || ! waitUntilLoaded (*processor))
            return renderError;
        listParameters (*processor);
        return 0;
    }

    const int channels = reader->info().numChannels;
    const double rate = reader->info().sampleRate;
    const juce::int64 length = reader->info().numFrames;

    if (channels == 1)
    {
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        if (! processor->setBusesLayout (mono))
        {
            std::cerr << "vexley-render: the processor refused a mono layout\n";
            return renderError;
        }
    }

    RenderPlayHead playHead (rate);
    processor->setPlayHead (&playHead);
    processor->prepareToPlay (rate, options.blockSize);
    if (! applyStartPreset (*processor, options) || ! waitUntilLoaded (*processor))
        return renderError;
    if (const int refused = applySettings (*processor, options); refused != 0)
        return refused;

    // Settings made from the command line may post work to the message thread: let it run before audio.
    auto* messages = juce::MessageManager::getInstance();
    messages->runDispatchLoopUntil (100);

    auto writer = createAudioFile (output->writePath(), format, rate, channels, error);
    if (writer == nullptr)
    {
        std::cerr << "vexley-render: " << error << "\n";
        return renderError;
    }
    // What was written so far goes with the output, which nothing has committed.
    const auto fail = [&] (const std::string& why) {
        std::cerr << "vexley-render: " << why << "\n";
        writer.reset();
        return renderError;
    };

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    const auto serviceEvery = (juce::int64) (0.01 * rate);
    juce::int64 sinceService = 0;
    juce::int64 done = 0;
    const auto started = std::chrono::steady_clock::now();

    while (done < length)
    {
        const int wanted = (int) juce::jmin<juce::int64> (options.blockSize, length - done);
        block.setSize (channels, wanted, false, false, true);
        const auto got = reader->read (block.getArrayOfWritePointers(), wanted, error);
        if (got < 0)
            return fail (error);
        if (got == 0)
            break;
        const int n = (int) got;
        block.setSize (channels, n, true, false, true);

        midi.clear();
        processor->processBlock (block, midi);

        if (! writer->write (block.getArrayOfReadPointers(), n, error))
            return fail (error);

        playHead.position += n;
        done += n;

        // The message thread's share (host and view notifications) runs as a host's would, without the
        // render ever waiting for it.
        if ((sinceService += n) >= serviceEvery)
        {
            sinceService = 0;
            serviceMessages();
        }
    }

    if (! writer->close (error))
        return fail (error);
    writer.reset();
    if (! commitOutputs ({ output.get() }, error, [] (const std::string& text) { std::cerr << "vexley-render: " << text << "\n"; }))
    {
        std::cerr << "vexley-render: " << error << "\n";
        return renderError;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double audioSeconds = (double) done / rate;
    // The summary never goes into the output: when that is standard output, it goes to stderr.
    FILE* const summary = output->isWrittenInto (STDOUT_FILENO) ? stderr : stdout;
    std::fprintf (summary, "vexley-render: %lld samples, %d %s, %g Hz -> %s\n", (long long) done, channels, channels == 1 ? "channel" : "channels",
                  rate, options.output.getFullPathName().toRawUTF8());
    std::fprintf (summary, "vexley-render: %.2f s of audio in %.3f s: %.0fx real time\n", audioSeconds, seconds,
                  seconds > 0.0 ? audioSeconds / seconds : 0.0);
    return 0;
}
//==============================================================================
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << usageText;
        return 0;
    }

    juce::String error;
    const auto options = parseArguments (args, error);
    if (! options)
    {
        std::cerr << "vexley-render: " << error << "\n\n"
                  << usageText;
        return usageError;
    }

    const vexley::IsolationOptions isolation { "VEXLEY_RENDER_ISOLATED", "vexley-render", true, renderError };
    if (! vexley::isIsolated (isolation))
    {
        handPresetFoldersToChild();
        return vexley::runIsolated (argv, isolation);
    }

    int result = renderError;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        vexley::setServiceBaseAddress ({}); // rendering never talks to the maker's service
        result = render (*options);
        juce::DeletedAtShutdown::deleteAll();
    }
    return result;
}
