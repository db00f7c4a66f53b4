// The readers of outside bytes over growing inputs: 1,000, 10,000 and 100,000 items (nodes, properties,
// elements, attributes or JSON values). Each reader reads two shapes:
//  - "Real": the shape the program writes (records of ten values), which every reader accepts at every size;
//  - "Hostile": every item in one place (distinct properties of one node, plain values of one array,
//    attributes of one element, values of one settings file), which was quadratic before; the readers now
//    refuse it once it passes their limits.
// Counters: "ns_per_item", "bytes_per_item" (heap the result holds per item, while it is alive) and
// "x_copy" (the time over copying the input's bytes once, measured in the same run). Linear growth shows as
// ns_per_item and bytes_per_item staying level from 1k to 100k; the fit (BigO, RMS) is printed per shape.
//
//     build/bench/vexley_bench --benchmark_filter=Reader

#include "foundation/DamagedFiles.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"
#include "service/JsonToJuce.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>

namespace
{
using namespace vexley;

enum class Shape
{
    real,
    hostile
};

constexpr int valuesPerRecord = 10;

/** Heap bytes in use now. */
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd); // small blocks and mapped large ones
}

/** What the heap grew by since before (never below 0). */
double heldSince (double before)
{
    return std::max (0.0, heapInUse() - before);
}

/** Time to copy the input once: the reference each reader's time is divided by. */
double copySeconds (const void* data, size_t numBytes)
{
    juce::HeapBlock<char> copy (numBytes);
    const auto start = bench::Clock::now();
    for (int i = 0; i < 8; ++i)
    {
        std::memcpy (copy.get(), data, numBytes);
        benchmark::DoNotOptimize (copy.get());
        benchmark::ClobberMemory();
    }
    return bench::secondsSince (start) / 8.0;
}

/** Runs one read per iteration; read returns the heap bytes its result holds (0 when refused). */
template <typename Read>
void measure (benchmark::State& state, const void* input, size_t inputBytes, Read&& read)
{
    const auto items = (double) state.range (0);
    const double reference = copySeconds (input, inputBytes);
    double seconds = 0.0, heldBytes = 0.0;

    for (auto _ : state)
    {
        const auto start = bench::Clock::now();
        heldBytes = read();
        seconds += bench::secondsSince (start);
    }

    const auto perRead = seconds / (double) state.iterations();
    state.counters["ns_per_item"] = perRead * 1.0e9 / items;
    state.counters["bytes_per_item"] = heldBytes / items;
    state.counters["x_copy"] = reference > 0.0 ? perRead / reference : 0.0;
    state.SetComplexityN (state.range (0));
}

//==============================================================================
juce::MemoryBlock binaryTree (int items, Shape shape)
{
    juce::ValueTree root ("Library");

    if (shape == Shape::hostile)
    {
        for (int i = 0; i < items; ++i)
            root.setProperty ("p" + juce::String (i), i, nullptr);
    }
    else
    {
        for (int r = 0; r < items / valuesPerRecord; ++r)
        {
            juce::ValueTree record ("clip");
            record.setProperty ("path", "/home/user/Samples/clip" + juce::String (r) + ".wav", nullptr);
            for (int v = 1; v < valuesPerRecord - 1; ++v)
                record.setProperty ("v" + juce::String (v), r * v, nullptr);
            root.appendChild (record, nullptr);
        }
    }

    juce::MemoryOutputStream out;
    root.writeToStream (out);
    return out.getMemoryBlock();
}

void BM_ReaderValueTree (benchmark::State& state, Shape shape)
{
    const auto bytes = binaryTree ((int) state.range (0), shape);
    measure (state, bytes.getData(), bytes.getSize(), [&] {
        const auto before = heapInUse();
        const auto tree = readValueTreeSafely (bytes);
        benchmark::DoNotOptimize (tree.isValid());
        return tree.isValid() ? heldSince (before) : 0.0;
    });
}

//==============================================================================
juce::String jsonReply (int items, Shape shape)
{
    juce::MemoryOutputStream out;

    if (shape == Shape::hostile)
    {
        out << "{\"scores\":[";
        for (int i = 0; i < items; ++i)
            out << (i > 0 ? "," : "") << i;
        out << "]}";
    }
    else
    {
        out << "{\"results\":[";
        for (int r = 0; r < items / valuesPerRecord; ++r)
        {
            out << (r > 0 ? "," : "") << "{\"name\":\"Preset " << r << "\"";
            for (int v = 1; v < valuesPerRecord - 1; ++v)
                out << ",\"m" << v << "\":" << r * v;
            out << "}";
        }
        out << "]}";
    }

    return out.toString();
}

void BM_ReaderJsonReply (benchmark::State& state, Shape shape)
{
    const auto text = jsonReply ((int) state.range (0), shape);
    measure (state, text.toRawUTF8(), text.getNumBytesAsUTF8(), [&] {
        const auto before = heapInUse();
        juce::ValueTree tree ("response");
        const bool read = JsonToJuceReader().ReadJsonSynchronous (text, tree);
        return read ? heldSince (before) : 0.0;
    });
}

//==============================================================================
juce::String presetXml (int items, Shape shape)
{
    juce::MemoryOutputStream out;
    out << "<Preset name=\"Bench\" pack=\"User\">";

    if (shape == Shape::hostile)
    {
        out << "<asset";
        for (int i = 0; i < items; ++i)
            out << " a" << i << "=\"" << i << "\"";
        out << "/>";
    }
    else
    {
        for (int r = 0; r < items / valuesPerRecord; ++r)
        {
            out << "<asset";
            for (int v = 0; v < valuesPerRecord - 1; ++v)
                out << " a" << v << "=\"" << r * v << "\"";
            out << "/>";
        }
    }

    out << "</Preset>";
    return out.toString();
}

void BM_ReaderPresetXml (benchmark::State& state, Shape shape)
{
    const auto text = presetXml ((int) state.range (0), shape);
    measure (state, text.toRawUTF8(), text.getNumBytesAsUTF8(), [&] {
        const auto before = heapInUse();
        const auto xml = parseXmlWithinLimits (text, xmlFileLimits);
        const auto tree = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
        return tree.isValid() ? heldSince (before) : 0.0;
    });
}

//==============================================================================
/** A settings file of values: "Real" spreads them over records of ten (one value holding a small XML
    document, as the device set-up does), "Hostile" makes each its own key. */
juce::File settingsFile (int items, Shape shape)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("reader-bench-" + juce::String (items) + (shape == Shape::real ? "-real" : "-hostile") + ".settings");
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";

    if (shape == Shape::hostile)
    {
        // Each VALUE element holds two attributes: three items.
        for (int i = 0; i < items / 3; ++i)
            out << "  <VALUE name=\"key" << i << "\" val=\"" << i << "\"/>\n";
    }
    else
    {
        for (int r = 0; r < items / valuesPerRecord; ++r)
        {
            out << "  <VALUE name=\"record" << r << "\">";
            out << "<DEVICESETUP";
            for (int v = 0; v < valuesPerRecord - 4; ++v)
                out << " a" << v << "=\"" << r * v << "\"";
            out << "/></VALUE>\n";
        }
    }

    out << "</PROPERTIES>\n";
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

void BM_ReaderSettingsXml (benchmark::State& state, Shape shape)
{
    const auto file = settingsFile ((int) state.range (0), shape);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);

    measure (state, bytes.getData(), bytes.getSize(), [&]() -> double {
        const auto before = heapInUse();
        if (! isReadablePropertiesFile (file))
            return 0.0;
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.doNotSave = true;
        juce::PropertiesFile settings (file, options);
        benchmark::DoNotOptimize (settings.getAllProperties().size());
        return heldSince (before);
    });

    file.deleteFile();
}

void itemSizes (benchmark::internal::Benchmark* b)
{
    b->RangeMultiplier (10)->Range (1000, 100000)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}
} // namespace

BENCHMARK_CAPTURE (BM_ReaderValueTree, Real, Shape::real)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderValueTree, Hostile, Shape::hostile)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderJsonReply, Real, Shape::real)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderJsonReply, Hostile, Shape::hostile)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderPresetXml, Real, Shape::real)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderPresetXml, Hostile, Shape::hostile)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderSettingsXml, Real, Shape::real)->Apply (itemSizes);
BENCHMARK_CAPTURE (BM_ReaderSettingsXml, Hostile, Shape::hostile)->Apply (itemSizes);
