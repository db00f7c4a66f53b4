// vexley-render: runs the plug-in's processor (made by the plug-in factory, as a host would get it) over an
// audio file, block by block, and writes the result as a WAV file of the same rate and channel count.
//
// The processor runs with its initial state plus the values given on the command line; it reads and writes no
// user settings: the program runs itself in a child process whose HOME and TMPDIR point into a fresh
// temporary folder. The result reaches OUT only when the whole file was rendered.

#include "dsp/ModFilter.h"
#include "foundation/IsolatedProcess.h"
#include "dsp/PluginFactory.h"
#include "service/ServiceAddress.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr int usageError = 2;
constexpr int renderError = 1;
constexpr int largestBlock = 65536;

const char* const usageText =
    "usage: vexley-render IN.wav OUT.wav [--block N] [--enabled 0|1] [--param id=value ...]\n"
    "\n"
    "Runs Vexley over IN and writes OUT (WAV, same rate and channels; mono or stereo).\n"
    "  --block N         host block size in samples, 1 to 65536 (default 512)\n"
    "  --enabled 0|1     the plug-in's power switch (default 1)\n"
    "  --param id=value  a parameter by its host id, in its own units (e.g. FreqMod=80, Base=400,\n"
    "                    Threshold=-30, Mode=1); values outside the range are clamped. Repeatable.\n"
    "  --list            prints the parameters' ids, ranges and current values\n";

struct ParamSetting
{
    juce::String id;
    double value = 0.0;
};

struct Options
{
    juce::File input, output;
    int blockSize = 512;
    bool enabled = true;
    bool listOnly = false;
    std::vector<ParamSetting> params;
};

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return std::nullopt;

    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE || ! std::isfinite (value))
        return std::nullopt;
    return value;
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
        else if (arg == "--param")
        {
            const auto text = nextValue ("--param");
            if (! text)
                return std::nullopt;

            const auto id = text->upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = parseNumber (text->fromFirstOccurrenceOf ("=", false, false));
            if (! text->contains ("=") || id.isEmpty() || ! value)
            {
                error = "--param takes id=value with a finite number: " + *text;
                return std::nullopt;
            }
            options.params.push_back ({ id, *value });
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

bool applySettings (vexley::VexleyProcessor& p, const Options& options)
{
    p.enabledParam.updateValue (options.enabled ? 1.0f : 0.0f, true);

    for (const auto& setting : options.params)
    {
        auto* param = findParameter (p, setting.id);
        if (param == nullptr)
        {
            std::cerr << "vexley-render: no parameter with the id \"" << setting.id << "\"; --list shows them\n";
            return false;
        }

        const auto range = param->getRange();
        if (setting.value < range.start || setting.value > range.end)
            std::cerr << "vexley-render: " << setting.id << " = " << setting.value << " is outside " << range.start
                      << " .. " << range.end << "; clamped\n";

        const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, setting.value);
        param->updateValue (param->convertTo0to1 (clamped), true);
    }
    return true;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code ignored;
    return a.existsAsFile() && b.existsAsFile()
           && std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ignored);
}

int render (const Options& options)
{
    std::unique_ptr<juce::AudioProcessor> made (createPluginFilter());
    auto* processor = dynamic_cast<vexley::VexleyProcessor*> (made.get());
    if (processor == nullptr)
    {
        std::cerr << "vexley-render: the plug-in factory made no Vexley processor\n";
        return renderError;
    }

    // Only what the command line asks for: no default preset arrives half-way through the file.
    processor->loadDefaultPreset = false;

    if (options.listOnly)
    {
        listParameters (*processor);
        return 0;
    }

    if (sameFile (options.input, options.output))
    {
        std::cerr << "vexley-render: OUT must not be IN\n";
        return usageError;
    }
    if (! options.output.getParentDirectory().isDirectory())
    {
        std::cerr << "vexley-render: the folder of " << options.output.getFullPathName() << " does not exist\n";
        return renderError;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
    {
        std::cerr << "vexley-render: cannot read " << options.input.getFullPathName() << " as audio\n";
        return renderError;
    }

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const juce::int64 length = reader->lengthInSamples;
    if (channels < 1 || channels > 2)
    {
        std::cerr << "vexley-render: only mono and stereo files; " << options.input.getFileName() << " has "
                  << channels << " channels\n";
        return renderError;
    }
    if (! std::isfinite (rate) || rate < 1000.0 || rate > 768000.0 || length < 0)
    {
        std::cerr << "vexley-render: " << options.input.getFileName() << " has no usable sample rate or length\n";
        return renderError;
    }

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
    if (! waitUntilLoaded (*processor) || ! applySettings (*processor, options))
        return renderError;

    // Parameter changes reach the filter design and the LFO through the message thread.
    auto* messages = juce::MessageManager::getInstance();
    messages->runDispatchLoopUntil (100);

    // Written next to OUT and moved over it at the end: a failed render leaves OUT as it was.
    juce::TemporaryFile temporary (options.output);
    auto stream = temporary.getFile().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
    {
        std::cerr << "vexley-render: cannot write next to " << options.output.getFullPathName() << "\n";
        return renderError;
    }

    const int bits = reader->usesFloatingPointData || reader->bitsPerSample > 24 ? 32 : (reader->bitsPerSample > 16 ? 24 : 16);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "vexley-render: cannot write a " << bits << "-bit WAV file at " << rate << " Hz\n";
        return renderError;
    }
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    const auto pumpEvery = (juce::int64) (0.01 * rate);
    juce::int64 sincePump = 0;

    for (juce::int64 start = 0; start < length; start += options.blockSize)
    {
        const int n = (int) juce::jmin<juce::int64> (options.blockSize, length - start);
        block.setSize (channels, n, false, false, true);

        if (! reader->read (&block, 0, n, start, true, true))
        {
            std::cerr << "vexley-render: reading " << options.input.getFileName() << " failed at sample " << start << "\n";
            return renderError;
        }

        midi.clear();
        processor->processBlock (block, midi);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
        {
            std::cerr << "vexley-render: writing the output failed at sample " << start << "\n";
            return renderError;
        }

        playHead.position += n;

        // The message thread's share (parameter notifications) gets a moment every 10 ms of audio.
        if ((sincePump += n) >= pumpEvery)
        {
            sincePump = 0;
            messages->runDispatchLoopUntil (1);
        }
    }

    writer.reset();
    if (! temporary.overwriteTargetFileWithTemporary())
    {
        std::cerr << "vexley-render: cannot replace " << options.output.getFullPathName() << "\n";
        return renderError;
    }

    std::cout << "vexley-render: " << length << " samples, " << channels << (channels == 1 ? " channel, " : " channels, ")
              << rate << " Hz -> " << options.output.getFullPathName() << "\n";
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
        std::cerr << "vexley-render: " << error << "\n\n" << usageText;
        return usageError;
    }

    const vexley::IsolationOptions isolation { "VEXLEY_RENDER_ISOLATED", "vexley-render", true, renderError };
    if (! vexley::isIsolated (isolation))
        return vexley::runIsolated (argv, isolation);

    int result = renderError;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        vexley::setServiceBaseAddress ({}); // rendering never talks to the maker's service
        result = render (*options);
        juce::DeletedAtShutdown::deleteAll();
    }
    return result;
}
