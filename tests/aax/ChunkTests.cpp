/*
 * Exercises the controls chunk, from the exact bytes written, through reading back and comparing,
 * to damaged and random input. The data is a four-byte marker of ones followed by records: a tag
 * letter, an underscore, the name, a zero, padding to a multiple of four, then a big-endian value
 * or padded text. Saving takes two steps, since GetChunk fails unless GetChunkSize was asked first
 * and the size is still right. Restoring goes through the fake automation delegate, whose answer
 * sets the parameter. ChunkBuffer holds exactly the requested bytes, so a sanitizer can see an
 * access past them.
 */
#include "AaxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace vexley::test;

namespace
{
// The bypass is filtered from the chunk, so of these two parameters only gain is saved; the tests
// use the pair to tell restored values from untouched ones.
void addGainAndBypass (TestEffect& e)
{
    e.manager().AddParameter (makeFloatParameter ("gain", 0.5f));
    e.manager().AddParameter (makeFloatParameter (kAAX_MasterBypassID, 0.0f));
}

/** Asks the effect for its chunk the way a host does: size first, then the data. */
ChunkBuffer saveChunk (const TestEffect& effect)
{
    uint32_t size = 0;
    EXPECT_EQ (effect.GetChunkSize (kAAX_ControlsChunkID, &size), AAX_SUCCESS);
    ChunkBuffer buffer (static_cast<int32_t> (size));
    EXPECT_EQ (effect.GetChunk (kAAX_ControlsChunkID, buffer.chunk()), AAX_SUCCESS);
    return buffer;
}

std::vector<uint8_t> bytesOf (std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back (static_cast<uint8_t> (v));
    return out;
}

/** A chunk holding exactly the given data bytes. */
ChunkBuffer chunkWith (const std::vector<uint8_t>& data)
{
    ChunkBuffer buffer (static_cast<int32_t> (data.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (! data.empty())
        std::memcpy (buffer.data(), data.data(), data.size());
    return buffer;
}

bool sameRecord (const AAX_CChunkDataParser::DataValue& a, const AAX_CChunkDataParser::DataValue& b)
{
    return a.mDataType == b.mDataType && a.mDataName == b.mDataName && a.mIntValue == b.mIntValue && a.mStringValue == b.mStringValue;
}
} // namespace

TEST (ControlsChunk, OneFloatParameterAndTheFilteredBypassGiveTheExactBytes)
{
    EffectHarness h (addGainAndBypass);
    ChunkBuffer saved = saveChunk (*h.effect);
    EXPECT_EQ (saved.chunk()->fSize, 20);
    EXPECT_EQ (saved.chunk()->fVersion, -1);
    EXPECT_EQ (std::string (saved.chunk()->fName), "Complete Controls State");
    for (size_t i = std::strlen ("Complete Controls State"); i < 32; ++i)
        EXPECT_EQ (saved.chunk()->fName[i], 0);
    // Four marker bytes, then d_gain with its zero and one pad byte (8 bytes), then 0.5 as a
    // big-endian double starting 3F E0 (8 bytes), 20 in all.
    EXPECT_EQ (saved.dataBytes(), bytesOf ({ 0x01, 0x01, 0x01, 0x01, 0x64, 0x5F, 0x67, 0x61, 0x69, 0x6E, 0x00, 0x00,
                                             0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 }));
}

TEST (ControlsChunk, ChunkCodes)
{
    EffectHarness h (addGainAndBypass);
    auto& e = *h.effect;
    int32_t count = 0;
    EXPECT_EQ (e.GetNumberOfChunks (&count), AAX_SUCCESS);
    EXPECT_EQ (count, 1);
    AAX_CTypeID id = 99;
    EXPECT_EQ (e.GetChunkIDFromIndex (0, &id), AAX_SUCCESS);
    EXPECT_EQ (id, 0x656C636Bu);
    // A failed call also clears its output: id still holds the chunk id from the call before and
    // must come back as 0.
    EXPECT_EQ (e.GetChunkIDFromIndex (1, &id), AAX_ERROR_INVALID_CHUNK_INDEX);
    EXPECT_EQ (id, 0u);

    const AAX_CTypeID juce = AAX_FourCC ('j', 'u', 'c', 'e');
    uint32_t size = 5;
    EXPECT_EQ (e.GetChunkSize (juce, &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ (size, 0u);
    ChunkBuffer buffer (64);
    EXPECT_EQ (e.GetChunk (juce, buffer.chunk()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ (e.SetChunk (juce, buffer.chunk()), AAX_ERROR_INVALID_CHUNK_ID);

    // No size asked first: no chunk.
    buffer.chunk()->fSize = 12345;
    EXPECT_EQ (e.GetChunk (kAAX_ControlsChunkID, buffer.chunk()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ (buffer.chunk()->fSize, 12345);
}

TEST (ControlsChunk, SizeChangedSinceTheHostAskedGivesNoChunk)
{
    EffectHarness h ([] (TestEffect& e) { e.manager().AddParameter (makeFloatParameter ("gain", 0.5f)); });
    uint32_t size = 0;
    ASSERT_EQ (h.effect->GetChunkSize (kAAX_ControlsChunkID, &size), AAX_SUCCESS);
    // The new record needs 16 bytes, 8 for d_mix with its zero and padding and 8 for the double,
    // so the chunk grows from 20 to 36 bytes and the size already given is stale.
    h.effect->manager().AddParameter (makeFloatParameter ("mix", 0.5f));
    ChunkBuffer buffer (static_cast<int32_t> (size));
    EXPECT_EQ (h.effect->GetChunk (kAAX_ControlsChunkID, buffer.chunk()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

TEST (ControlsChunk, PaddingFollowsTheNameAndTextLengths)
{
    struct Case
    {
        const char* name;
        int32_t size;       // whole data size with one double record
        size_t valueOffset; // where the value starts
    };
    // With g, the tag, name and zero fill 4 bytes, so the value starts at 4 + 4 = 8 and ends at
    // 16. With ga they need 5, padded to 8, so it starts at 12 and ends at 20. With gainss they
    // need 9, padded to 12.
    const Case cases[] = { { "g", 16, 8 }, { "ga", 20, 12 }, { "gain", 20, 12 }, { "gains", 20, 12 }, { "gainss", 24, 16 } };
    for (const auto& c : cases)
    {
        AAX_CChunkDataParser parser;
        parser.AddDouble (c.name, 0.5);
        ASSERT_EQ (parser.GetChunkDataSize(), c.size) << c.name;
        ChunkBuffer buffer (c.size);
        ASSERT_EQ (parser.GetChunkData (buffer.chunk(), c.size), AAX_SUCCESS);
        EXPECT_EQ (buffer.data()[c.valueOffset], 0x3F) << c.name;
        // Index 6 plus the name length is the terminating zero, after 4 marker and 2 tag bytes, so
        // the loop checks that zero and the padding behind it.
        for (size_t i = 6 + std::strlen (c.name); i < c.valueOffset; ++i)
            EXPECT_EQ (buffer.data()[i], 0) << c.name << " pad byte " << i;
    }

    // The text starts at byte 8, and its own zero counts before padding: abc takes 4 bytes and
    // ends at 12, abcd takes 5, padded to 8, and ends at 16. An empty text still takes 4.
    const std::pair<const char*, int32_t> strings[] = { { "abc", 12 }, { "abcd", 16 }, { "", 12 }, { "abcdefg", 16 } };
    for (const auto& [value, size] : strings)
    {
        AAX_CChunkDataParser parser;
        parser.AddString ("s", AAX_CString (value));
        ASSERT_EQ (parser.GetChunkDataSize(), size) << value;
        ChunkBuffer buffer (size);
        ASSERT_EQ (parser.GetChunkData (buffer.chunk(), size), AAX_SUCCESS);
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (buffer.data() + 8)), value);

        AAX_CChunkDataParser reader;
        reader.LoadChunk (buffer.chunk());
        AAX_CString read;
        EXPECT_TRUE (reader.FindString ("s", &read));
        EXPECT_EQ (read.StdString(), value);
    }
}

TEST (ControlsChunk, AllRecordKindsReadBackBigEndian)
{
    const auto data = bytesOf ({ 1, 1, 1, 1,
                                 'f', '_', 'a', 0, 0x3F, 0x80, 0x00, 0x00,       // float 1.0
                                 'l', '_', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFE,       // int32 -2
                                 's', '_', 'c', 0, 0x12, 0x34, 0, 0,             // 16-bit 0x1234
                                 'd', '_', 'd', 0, 0xC0, 0x00, 0, 0, 0, 0, 0, 0, // double -2.0
                                 'r', '_', 'e', 0, 'h', 'i', 0, 0,               // string "hi"
                                 'x', '_', 'f', 0 });                            // unknown tag
    ChunkBuffer buffer = chunkWith (data);
    AAX_CChunkDataParser parser;
    parser.LoadChunk (buffer.chunk());
    ASSERT_EQ (parser.NumRecords(), 6);
    EXPECT_EQ (parser.Record (0).mDataType, AAX_CChunkDataParser::kDataType_Float);
    EXPECT_EQ (parser.Record (0).mIntValue, 0x3F800000u);
    EXPECT_EQ (parser.Record (2).mIntValue, 0x1234u);
    // An unknown tag still counts as a record, but without a type, so none of the typed lookups
    // below answers for it.
    EXPECT_EQ (parser.Record (5).mDataType, AAX_CChunkDataParser::kDataType_None);

    int32_t i = 0;
    double d = 0.0;
    AAX_CString s;
    EXPECT_TRUE (parser.FindInt32 ("b", &i));
    EXPECT_EQ (i, -2);
    EXPECT_TRUE (parser.FindDouble ("d", &d));
    EXPECT_EQ (d, -2.0);
    EXPECT_TRUE (parser.FindString ("e", &s));
    EXPECT_EQ (s.StdString(), "hi");
    EXPECT_FALSE (parser.FindDouble ("a", &d)); // a float record answers none of the typed lookups
    EXPECT_FALSE (parser.FindInt32 ("c", &i));
    EXPECT_FALSE (parser.FindDouble ("f", &d));
    EXPECT_FALSE (parser.FindInt32 ("f", &i));
    EXPECT_FALSE (parser.FindString ("f", &s));
}

TEST (ControlsChunk, RepeatedLookupsWrapRound)
{
    AAX_CChunkDataParser parser;
    parser.AddDouble ("a", 1.0);
    parser.AddDouble ("b", 2.0);
    parser.AddDouble ("c", 3.0);
    EXPECT_EQ (parser.FindName (AAX_CString ("b")), 1);
    EXPECT_EQ (parser.FindName (AAX_CString ("b")), 1);
    // A search that goes on from the last hit, b at 1, has to wrap round to reach a at 0. The
    // missing z must end with -1 instead of going round for ever.
    EXPECT_EQ (parser.FindName (AAX_CString ("a")), 0);
    EXPECT_EQ (parser.FindName (AAX_CString ("c")), 2);
    EXPECT_EQ (parser.FindName (AAX_CString ("c")), 2);
    EXPECT_EQ (parser.FindName (AAX_CString ("z")), -1);
}

TEST (ControlsChunk, CompareSeesTheSmallestChangeAndIgnoresOtherChunks)
{
    EffectHarness h (addGainAndBypass);
    auto& e = *h.effect;
    ChunkBuffer saved = saveChunk (e);
    AAX_CBoolean equal = 7;
    EXPECT_EQ (e.CompareActiveChunk (saved.chunk(), &equal), AAX_SUCCESS);
    EXPECT_EQ (equal, 1);

    e.UpdateParameterNormalizedValue (kAAX_MasterBypassID, 1.0, AAX_eUpdateSource_Unspecified); // filtered: no difference
    EXPECT_EQ (e.CompareActiveChunk (saved.chunk(), &equal), AAX_SUCCESS);
    EXPECT_EQ (equal, 1);

    // The next float above 0.5 differs by about 0.00000006, so a comparison with a larger
    // tolerance would miss the change and fail here.
    e.UpdateParameterNormalizedValue ("gain", static_cast<double> (std::nextafter (0.5f, 1.0f)), AAX_eUpdateSource_Unspecified);
    EXPECT_EQ (e.CompareActiveChunk (saved.chunk(), &equal), AAX_SUCCESS);
    EXPECT_EQ (equal, 0);

    // The buffer has no data bytes although fSize claims a gigabyte, so the id has to be checked
    // before the data is touched; a foreign chunk then counts as equal.
    ChunkBuffer other (0);
    other.chunk()->fChunkID = AAX_FourCC ('j', 'u', 'c', 'e');
    other.chunk()->fSize = 1 << 30; // never read
    EXPECT_EQ (e.CompareActiveChunk (other.chunk(), &equal), AAX_SUCCESS);
    EXPECT_EQ (equal, 1);

    ChunkBuffer garbage = chunkWith (bytesOf ({ 9, 9, 9, 9, 'd', '_', 'g', 0 }));
    EXPECT_EQ (e.CompareActiveChunk (garbage.chunk(), &equal), AAX_SUCCESS);
    EXPECT_EQ (equal, 0);
}

TEST (ControlsChunk, SetChunkRestoresThroughTheHostAndKeepsTheBypass)
{
    EffectHarness h (addGainAndBypass);
    auto& e = *h.effect;
    e.UpdateParameterNormalizedValue ("gain", 0.25, AAX_eUpdateSource_Unspecified);
    ChunkBuffer saved = saveChunk (e);

    e.UpdateParameterNormalizedValue ("gain", 0.75, AAX_eUpdateSource_Unspecified);
    e.UpdateParameterNormalizedValue (kAAX_MasterBypassID, 1.0, AAX_eUpdateSource_Unspecified);
    h.log->clear();
    EXPECT_EQ (e.SetChunk (kAAX_ControlsChunkID, saved.chunk()), AAX_SUCCESS);
    EXPECT_EQ (h.value ("gain"), 0.25f);
    EXPECT_EQ (h.value (kAAX_MasterBypassID), 1.0f);
    EXPECT_EQ (h.log->indexOf ("PostTouchRequest(gain)") + 1, h.log->indexOf ("PostSetValueRequest(gain, 0.25)"));

    // The last marker byte is 2 and the stored value is 1.0, so a gain still at 0.25 shows that
    // the record was not applied, although the call reports success.
    ChunkBuffer damaged = chunkWith (bytesOf ({ 1, 1, 1, 2, 'd', '_', 'g', 'a', 'i', 'n', 0, 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0 }));
    EXPECT_EQ (e.SetChunk (kAAX_ControlsChunkID, damaged.chunk()), AAX_SUCCESS);
    EXPECT_EQ (h.value ("gain"), 0.25f);
}

TEST (ControlsChunk, OverflowIsTracedAndWritesNothingPastTheBuffer)
{
    ScopedHostServices services;
    AAX_CChunkDataParser parser;
    parser.AddDouble ("mix", 0.25);
    parser.AddDouble ("gain", 0.5);
    // The full size is 4 + 16 + 16 = 36, so 32 bytes hold the marker and mix up to byte 20, while
    // gain would end at 36.
    const int32_t tooSmall = parser.GetChunkDataSize() - 4;
    ChunkBuffer buffer (tooSmall);
    buffer.chunk()->fSize = 777;
    EXPECT_EQ (parser.GetChunkData (buffer.chunk(), tooSmall), AAX_RESULT_CHUNK_WRITE_FAILED);
    EXPECT_TRUE (services.log->contains ("Trace(134217728, AAX_CChunkDataParser::GetChunkData ERROR: aborting: chunk data will overflow buffer)"));
    EXPECT_EQ (buffer.chunk()->fSize, 777); // size not written
    EXPECT_EQ (buffer.chunk()->fVersion, -1);
    EXPECT_EQ (std::string (buffer.chunk()->fName), "Complete Controls State");
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (buffer.data() + 4)), "d_mix"); // the record that fitted stays

    // Every size short of the full one fails without writing past it (the sanitizer build checks the writes).
    for (int32_t size = 0; size < parser.GetChunkDataSize(); ++size)
    {
        ChunkBuffer shortBuffer (size);
        EXPECT_EQ (parser.GetChunkData (shortBuffer.chunk(), size), AAX_RESULT_CHUNK_WRITE_FAILED) << size;
    }
}

TEST (ControlsChunk, DamagedRecordsLoadNothingPastTheDamage)
{
    const std::string longName (300, 'n');
    std::vector<uint8_t> overlong = bytesOf ({ 1, 1, 1, 1, 'l', '_', 'a', 0, 0, 0, 0, 5, 'd', '_' });
    overlong.insert (overlong.end(), longName.begin(), longName.end());
    overlong.push_back (0);
    // The 12 zeros leave room for one pad byte and the 8-byte value, so the record is refused for
    // its name length and not for missing data.
    for (int i = 0; i < 12; ++i)
        overlong.push_back (0);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        int32_t records;
    };
    // Loading stops at the first bad record and keeps those before it, so the cases with a good
    // record a = 5 in front expect 1. In the value cut short, the double needs 8 bytes and only 3
    // are left.
    const Case cases[] = {
        { "no terminator", bytesOf ({ 1, 1, 1, 1, 'l', '_', 'a', 0, 0, 0, 0, 5, 'd', '_', 'g', 'a', 'i', 'n' }), 1 },
        { "value cut short", bytesOf ({ 1, 1, 1, 1, 'l', '_', 'a', 0, 0, 0, 0, 5, 'd', '_', 'g', 0, 0x3F, 0xF0, 0 }), 1 },
        { "string without end", bytesOf ({ 1, 1, 1, 1, 'r', '_', 's', 0, 'a', 'b', 'c', 'd' }), 0 },
        { "over-long name", overlong, 1 },
        { "marker only", bytesOf ({ 1, 1, 1, 1 }), 0 },
        { "short", bytesOf ({ 1, 1, 1 }), 0 },
        { "one-letter tag", bytesOf ({ 1, 1, 1, 1, 'l', 0, 0, 0, 0, 0, 0, 9 }), 1 },
    };
    for (const auto& c : cases)
    {
        ChunkBuffer buffer = chunkWith (c.data);
        AAX_CChunkDataParser parser;
        parser.LoadChunk (buffer.chunk());
        EXPECT_EQ (parser.NumRecords(), c.records) << c.what;
        int32_t value = 0;
        // The one-letter tag loads as a record but carries no name to look up, so it is left out
        // here.
        if (c.records == 1 && std::string (c.what) != "one-letter tag")
        {
            EXPECT_TRUE (parser.FindInt32 ("a", &value)) << c.what;
            EXPECT_EQ (value, 5) << c.what;
        }
    }

    ChunkBuffer negative (0);
    // A negative size must count as no data; converted to unsigned it would become a huge length.
    negative.chunk()->fSize = -8;
    AAX_CChunkDataParser parser;
    parser.LoadChunk (negative.chunk());
    EXPECT_EQ (parser.NumRecords(), 0);
}

TEST (ControlsChunkFuzz, RandomAndTruncatedChunksStayInsideTheData)
{
    // A valid chunk with every kind of record, then every truncation of it and random damage.
    AAX_CChunkDataParser writer;
    writer.AddDouble ("gain", 0.5);
    writer.AddInt32 ("mode", -3);
    writer.AddString ("label", AAX_CString ("warm tape"));
    writer.AddFloat ("mix", 0.25f);
    writer.AddInt16 ("steps", 12);
    writer.AddString ("note", AAX_CString ("abc"));
    const int32_t fullSize = writer.GetChunkDataSize();
    ChunkBuffer full (fullSize);
    ASSERT_EQ (writer.GetChunkData (full.chunk(), fullSize), AAX_SUCCESS);
    const std::vector<uint8_t> original = full.dataBytes();

    AAX_CChunkDataParser reference;
    reference.LoadChunk (full.chunk());
    ASSERT_EQ (reference.NumRecords(), 6);

    for (int32_t size = 0; size <= fullSize; ++size)
    {
        ChunkBuffer cut = chunkWith (std::vector<uint8_t> (original.begin(), original.begin() + size));
        AAX_CChunkDataParser parser;
        parser.LoadChunk (cut.chunk());
        ASSERT_LE (parser.NumRecords(), reference.NumRecords()) << size;
        // Cutting may lose records at the end but must not change or invent one, so each loaded
        // record has to match the one at the same index in the uncut chunk.
        for (int32_t r = 0; r < parser.NumRecords(); ++r)
        {
            EXPECT_TRUE (sameRecord (parser.Record (r), reference.Record (r))) << "size " << size << " record " << r;
        }
        if (size == fullSize)
        {
            EXPECT_EQ (parser.NumRecords(), reference.NumRecords());
        }
    }

    // Both names occur in the valid chunk, and gain is stored there as a double, the kind the
    // effect saves, so damaged values can reach the parameter.
    EffectHarness h ([] (TestEffect& e) {
        e.manager().AddParameter (makeFloatParameter ("gain", 0.5f));
        e.manager().AddParameter (makeFloatParameter ("mix", 0.5f));
    });
    // The fixed seed repeats the same rounds on each run of a build, so a failing round can be run
    // again.
    std::mt19937 random (20240611u);
    std::uniform_int_distribution<int> byte (0, 255);
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<uint8_t> data;
        if (round % 2 == 0)
        {
            data = original; // flip a few bytes of the valid chunk, then cut it somewhere
            // Counting from round % 7 down to 0 makes between 1 and 7 writes, and two of them may
            // hit the same byte.
            for (int flips = round % 7; flips >= 0; --flips)
                data[static_cast<size_t> (random() % data.size())] = static_cast<uint8_t> (byte (random));
            data.resize (static_cast<size_t> (random() % (data.size() + 1)));
        }
        else
        {
            data.resize (static_cast<size_t> (random() % 300));
            // At least a quarter of the bytes, on average, become zero, so names and texts often
            // find their end and parsing gets further.
            for (auto& b : data)
                b = static_cast<uint8_t> (random() % 4 == 0 ? 0 : byte (random));
            // Two of three odd rounds get a valid marker if there is room, so their random records
            // are parsed; the others keep random bytes there.
            if (data.size() >= 4 && round % 3 != 0)
                std::memset (data.data(), 1, 4);
        }
        ChunkBuffer buffer = chunkWith (data);
        AAX_CChunkDataParser parser;
        parser.LoadChunk (buffer.chunk());
        // Names and texts are taken from the data, so together they cannot be longer than it; more
        // would mean bytes from elsewhere.
        for (int32_t r = 0; r < parser.NumRecords(); ++r)
            ASSERT_LE (parser.Record (r).mDataName.Length() + parser.Record (r).mStringValue.Length(), data.size());

        AAX_CBoolean equal = 0;
        EXPECT_EQ (h.effect->SetChunk (kAAX_ControlsChunkID, buffer.chunk()), AAX_SUCCESS);
        EXPECT_EQ (h.effect->CompareActiveChunk (buffer.chunk(), &equal), AAX_SUCCESS);
        const float gain = h.value ("gain");
        // Also fails for a NaN, since its comparisons are false, and for the -1 that value returns
        // when the parameter is not found.
        ASSERT_TRUE (gain >= 0.0f && gain <= 1.0f) << gain;
    }
}
