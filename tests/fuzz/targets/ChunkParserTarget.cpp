#include "fuzz/FuzzTargets.h"

#include "aax/lib/AAX_CChunkDataParser.h"

#include <cstring>
#include <vector>

namespace vexley::fuzz
{
int chunkParser (const uint8_t* data, size_t size)
{
    // The bytes are the chunk's data; the header says exactly that many (the host's allocation holds them).
    std::vector<char> storage (kAAX_ChunkHeaderSize + size + 1, 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (storage.data());
    chunk->fSize = (int32_t) size;
    chunk->fChunkID = kAAX_ControlsChunkID;
    if (size > 0)
        std::memcpy (chunk->fData, data, size);

    AAX_CChunkDataParser parser;
    parser.LoadChunk (chunk);

    // What was read is written again within its own size, and reads back as the same records.
    const auto dataSize = parser.GetChunkDataSize();
    std::vector<char> again (kAAX_ChunkHeaderSize + (size_t) dataSize + 1, 0);
    auto* rewritten = reinterpret_cast<AAX_SPlugInChunk*> (again.data());
    fuzzCheck (parser.GetChunkData (rewritten, dataSize) == AAX_SUCCESS, "the records read are written again");

    double d = 0;
    int32_t n = 0;
    AAX_CString s;
    parser.FindDouble ("Gain", &d);
    parser.FindInt32 ("Bypass", &n);
    parser.FindString ("Name", &s);

    // Records of an unknown type carry no value to keep; the typed ones read back unchanged.
    bool allTyped = true;
    for (int32_t i = 0; i < parser.NumRecords(); ++i)
        allTyped = allTyped && parser.Record (i).mDataType != AAX_CChunkDataParser::kDataType_None;

    AAX_CChunkDataParser reread;
    reread.LoadChunk (rewritten);

    if (! allTyped)
        return 0;

    fuzzCheck (reread.NumRecords() == parser.NumRecords(), "the written records read back");

    for (int32_t i = 0; i < parser.NumRecords() && i < reread.NumRecords(); ++i)
    {
        const auto& a = parser.Record (i);
        const auto& b = reread.Record (i);
        fuzzCheck (a.mDataType == b.mDataType && a.mIntValue == b.mIntValue && a.mDataName == b.mDataName
                       && a.mStringValue == b.mStringValue,
                   "a record reads back unchanged");
    }

    return 0;
}
} // namespace vexley::fuzz
