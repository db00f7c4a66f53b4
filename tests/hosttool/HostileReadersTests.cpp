// Every reader of outside bytes, fed through the host tool as a user's files would reach it: the state a
// session hands over, and the files of the user's folder (a scratch HOME per case). Each input is one that
// was quadratic to read (a million distinct properties in one node would take hours so; a settings file of
// tens of thousands of values, minutes) or that built far more than its size (a preset of millions of
// repeated attributes). The readers refuse each past their limits: the state is refused, a damaged file is
// kept aside (not lost) and the plug-in goes on with defaults. The tool finishes; how the readers' cost
// grows is measured in bench/ReaderBench.cpp.

#include "support/HostTestSupport.h"

#include "foundation/AudioFile.h"
#include "hosttool/StateFile.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace vexley::test
{
using namespace host;

namespace
{
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** OutputStream::writeCompressedInt's form. */
void putCompressedInt (std::string& out, uint32_t value)
{
    uint8_t bytes[4];
    uint8_t count = 0;
    for (; value != 0; value >>= 8)
        bytes[count++] = (uint8_t) value;
    out += (char) count;
    out.append (reinterpret_cast<const char*> (bytes), count);
}

/** A value tree in the framework's binary form: one node of `type` holding `count` distinct integer
    properties "p0", "p1", … and no children. */
std::string treeOfDistinctProperties (const std::string& type, int count)
{
    std::string out = type;
    out += '\0';
    putCompressedInt (out, (uint32_t) count);
    for (int i = 0; i < count; ++i)
    {
        out += "p" + std::to_string (i);
        out += '\0';
        putCompressedInt (out, 5); // marker and four bytes
        out += (char) 1;           // an int
        for (int b = 0; b < 4; ++b)
            out += (char) (uint8_t) (i >> (8 * b));
    }
    putCompressedInt (out, 0); // no children
    return out;
}

void writeText (const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary) << text;
}

/** The shared settings file with an empty service address, as the program's own tests keep it. */
std::string offlineSettings()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n";
}

struct Case
{
    const char* reader;
    std::string relativePath; // below HOME/.config/Orvane Software; empty for the host state
    std::function<std::string()> content;
};
} // namespace

TEST (HostileReaders, EveryReaderRefusesWhatWouldCostMoreThanLinearAndKeepsTheFile)
{
    constexpr int manyProperties = 1000 * 1000; // read one by one with a linear search: hours
    const std::string dir = testFolder();
    std::string output, error;

    // A real session state to carry the hostile chunk, and audio to process.
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 0.2", output), 0) << output;
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/seed.wav --state-out " + dir + "/base.state", output), 0)
        << output;
    std::vector<Chunk> chunks;
    ASSERT_TRUE (readStateFile (dir + "/base.state", chunks, error)) << error;

    const Case cases[] = {
        { "host state", "", [&] { return treeOfDistinctProperties ("Vexley", manyProperties); } },
        { "user file", "Settings/user", [&] { return treeOfDistinctProperties ("userData", manyProperties); } },
        { "MIDI maps and favourites", "Midi Maps/Vexley", [&] { return treeOfDistinctProperties ("settings", manyProperties); } },
        { "shared settings file", "Settings/Vexley.settings", [] {
             // As many values as fit in the settings file's size cap: each key is looked up among all the others.
             std::string text = offlineSettings().substr (0, offlineSettings().rfind ("</PROPERTIES>"));
             for (int i = 0; i < 30000; ++i)
                 text += "  <VALUE name=\"k" + std::to_string (i) + "\" val=\"\"/>\n";
             return text + "</PROPERTIES>\n";
         } },
        { "preset", "Presets/Vexley/Core/Default.fx", [] {
             // 31 MB of one attribute repeated: hundreds of megabytes once parsed.
             std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preset name=\"Default\" pack=\"Core\"";
             text.reserve (31 * 1000 * 1000);
             while (text.size() < 31 * 1000 * 1000)
                 text += " a=\"\"";
             return text + "/>\n";
         } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reader);
        const auto home = std::filesystem::path (dir) / ("home-" + std::to_string (&c - cases));
        const auto appFolder = home / ".config" / "Orvane Software";
        writeText (appFolder / "Settings" / "Vexley.settings", offlineSettings());

        const auto hostile = c.content();
        std::string stateArgument;
        if (c.relativePath.empty())
        {
            auto withHostileChunk = chunks;
            for (auto& chunk : withHostileChunk)
                if (chunk.id == AAX_FourCC ('j', 'u', 'c', 'e'))
                    chunk.data.assign (hostile.begin(), hostile.end());
            ASSERT_TRUE (writeStateFile (dir + "/hostile.state", withHostileChunk, error)) << error;
            stateArgument = " --state-in " + dir + "/hostile.state";
        }
        else
        {
            writeText (appFolder / c.relativePath, hostile);
        }

        const int exitCode = runCommand ("HOME='" + home.string() + "' " + tool() + " process " + dir + "/in.wav " + dir + "/out.wav" + stateArgument,
                                         output);

        if (c.relativePath.empty())
        {
            EXPECT_NE (exitCode, 0) << output;
            EXPECT_NE (output.find ("the plug-in refused the state"), std::string::npos) << output;
            continue;
        }

        EXPECT_EQ (exitCode, 0) << output;

        // Kept beside its place, byte for byte: nothing of the user's is lost to the refusal.
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator ((appFolder / c.relativePath).parent_path()))
        {
            const auto name = entry.path().filename().string();
            if (name != (appFolder / c.relativePath).filename().string() && name.rfind ((appFolder / c.relativePath).filename().string(), 0) == 0)
                kept = kept || entry.file_size() == hostile.size();
        }
        EXPECT_TRUE (kept) << "the refused file was not kept aside";
    }
}
// A state file changed between its check and its restore (another program writing it): each chunk is checked
// against what the first reading found before it is handed on, so the changed chunk never reaches the taker.
TEST (HostileReaders, AStateFileChangedAfterItsCheckHandsOnNothingChanged)
{
    const auto path = testFolder() + "/changing.state";
    std::vector<Chunk> chunks (2);
    chunks[0].id = AAX_FourCC ('e', 'l', 'c', 'k');
    chunks[0].data.assign (64, 1);
    chunks[1].id = AAX_FourCC ('j', 'u', 'c', 'e');
    chunks[1].data.assign (64, 2);
    std::string error;
    ASSERT_TRUE (writeStateFile (path, chunks, error)) << error;
    const auto bytes = encodeState (chunks);

    std::vector<std::vector<uint8_t>> handedOn;
    const auto take = [&] (const StateChunkHeader& header, const std::function<bool (uint8_t*)>& readData, std::string&) {
        // The first chunk is being restored when another program changes the second one in place.
        if (handedOn.empty())
        {
            std::fstream file (path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp ((std::streamoff) (bytes.size() - 4 - 10));
            file.put ((char) 7);
        }
        std::vector<uint8_t> data (header.size);
        if (! readData (data.data()))
            return false;
        handedOn.push_back (data);
        return true;
    };
    EXPECT_FALSE (forEachStateChunk (path, take, error));
    EXPECT_NE (error.find ("changed after it was checked"), std::string::npos) << error;
    ASSERT_EQ (handedOn.size(), 1u) << "the changed chunk was handed on";
    EXPECT_EQ (handedOn[0], chunks[0].data);
}
} // namespace vexley::test
