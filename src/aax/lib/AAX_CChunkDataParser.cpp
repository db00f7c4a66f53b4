/*
 * Turns named, typed values into a flat byte block and back. For saving, the Add methods append
 * records to a list, GetChunkDataSize adds up the room they need, and GetChunkData writes them
 * into memory the caller has set aside. For restoring, LoadChunk replaces the list with what it
 * can read from a block, and the Find methods look values up by name and type. Numbers stay in the
 * list as raw bits, so byte order matters just when a block is written or read. A remembered
 * search position makes lookups in record order quick.
 */
#include "aax/lib/AAX_CChunkDataParser.h"

#include "aax/lib/AAX_CHostServices.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint8_t kMarker[4] = { 1, 1, 1, 1 };
// Tag and name together are read up to this many characters; a longer one is damage.
constexpr int64_t kMaxTagAndNameLength = 255;

// Adding 3 and clearing the two low bits gives the next multiple of 4: 9 becomes 12, while 8 stays
// 8. GetChunkDataSize and valueRoom do the same sum in another form, so a new alignment has to be
// made there too.
int64_t roundUp4 (int64_t n) { return (n + 3) & ~int64_t (3); }

// Null means the type has no written form. GetChunkDataSize and GetChunkData both skip such a
// record, which keeps the computed size equal to what is written.
const char* tagFor (int32_t type)
{
    switch (type)
    {
        case AAX_CChunkDataParser::kDataType_Float: return "f_";
        case AAX_CChunkDataParser::kDataType_Int32: return "l_";
        case AAX_CChunkDataParser::kDataType_Double: return "d_";
        case AAX_CChunkDataParser::kDataType_Int16: return "s_";
        case AAX_CChunkDataParser::kDataType_String: return "r_";
        default: return nullptr;
    }
}

// Bytes of the value as written (padding excluded) and the room it takes in the chunk.
int64_t valueBytesWritten (const AAX_CChunkDataParser::DataValue& v)
{
    switch (v.mDataType)
    {
        case AAX_CChunkDataParser::kDataType_Float:
        case AAX_CChunkDataParser::kDataType_Int32: return 4;
        case AAX_CChunkDataParser::kDataType_Double: return 8;
        case AAX_CChunkDataParser::kDataType_Int16: return 2;
        case AAX_CChunkDataParser::kDataType_String: return int64_t (v.mStringValue.Length()) + 1;
        default: return 0;
    }
}

int64_t valueRoom (const AAX_CChunkDataParser::DataValue& v)
{
    switch (v.mDataType)
    {
        // Two value bytes plus two of padding, so that the next record starts on a 4-byte
        // boundary.
        case AAX_CChunkDataParser::kDataType_Int16: return 4;
        // Equals the length plus its zero byte, rounded up to 4: length 3 gives 0 + 4 = 4, length
        // 4 gives 4 + 4 = 8 because the zero byte needs a new word.
        case AAX_CChunkDataParser::kDataType_String: return (int64_t (v.mStringValue.Length()) & ~int64_t (3)) + 4;
        default: return valueBytesWritten (v);
    }
}

void writeBigEndian (uint8_t* dest, uint64_t value, int bytes)
{
    // With 4 bytes the shifts run 24, 16, 8, 0, so 0x12345678 is stored as 12 34 56 78 whatever
    // the machine's own byte order.
    for (int i = 0; i < bytes; ++i)
        dest[i] = static_cast<uint8_t> (value >> (8 * (bytes - 1 - i)));
}

uint64_t readBigEndian (const uint8_t* src, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | src[i];
    return value;
}

uint64_t bitsOf (double d)
{
    // Copies the bit pattern instead of converting the number, so fractions, negative zero and
    // infinities survive the trip through an integer.
    uint64_t bits = 0;
    std::memcpy (&bits, &d, sizeof (bits));
    return bits;
}

double doubleOf (uint64_t bits)
{
    double d = 0.0;
    std::memcpy (&d, &bits, sizeof (d));
    return d;
}
} // namespace

void AAX_CChunkDataParser::Clear()
{
    mLastFoundIndex = -1;
    mChunkVersion = -1;
    mDataValues.clear();
}

void AAX_CChunkDataParser::AddFloat (const char* name, float value)
{
    uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    mDataValues.push_back ({ kDataType_Float, AAX_CString (name), bits, {} });
}

void AAX_CChunkDataParser::AddInt32 (const char* name, int32_t value)
{
    // The cast through uint32_t keeps the upper half of the 64-bit field zero: -1 is held as
    // 0xFFFFFFFF, and FindInt32 turns it back into -1.
    mDataValues.push_back ({ kDataType_Int32, AAX_CString (name), static_cast<uint32_t> (value), {} });
}

void AAX_CChunkDataParser::AddDouble (const char* name, double value)
{
    mDataValues.push_back ({ kDataType_Double, AAX_CString (name), bitsOf (value), {} });
}

void AAX_CChunkDataParser::AddInt16 (const char* name, int16_t value)
{
    mDataValues.push_back ({ kDataType_Int16, AAX_CString (name), static_cast<uint16_t> (value), {} });
}

void AAX_CChunkDataParser::AddString (const char* name, const AAX_CString& value)
{
    mDataValues.push_back ({ kDataType_String, AAX_CString (name), 0, value });
}

int32_t AAX_CChunkDataParser::GetChunkDataSize() const
{
    // Starts at 4 for the marker. The sum is kept in 64 bits so that it can be tested against the
    // 32-bit limit before it is narrowed; -1 reports that the records are too large for a chunk.
    int64_t size = 4;
    for (const DataValue& v : mDataValues)
    {
        if (tagFor (v.mDataType) == nullptr)
            continue;
        // Two tag characters, the name and its zero byte, rounded up to 4. A name of 5 characters
        // takes (5 + 6) & ~3 = 8 bytes, so with a double the record is 16 bytes long.
        size += ((int64_t (v.mDataName.Length()) + 6) & ~int64_t (3)) + valueRoom (v);
        if (size > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t> (size);
}

AAX_Result AAX_CChunkDataParser::GetChunkData (AAX_SPlugInChunk* chunk, int32_t dataSize) const
{
    if (chunk == nullptr)
        return AAX_RESULT_CHUNK_WRITE_FAILED;

    chunk->fVersion = mChunkVersion;
    std::memset (chunk->fName, 0, sizeof (chunk->fName));
    std::memcpy (chunk->fName, kAAX_ControlsChunkName, std::strlen (kAAX_ControlsChunkName));

    if (dataSize < 4)
        return AAX_RESULT_CHUNK_WRITE_FAILED;

    auto* data = reinterpret_cast<uint8_t*> (chunk->fData);
    // Zeroing the whole area first supplies the padding after names, 16-bit values and strings,
    // and makes equal records give equal bytes.
    std::memset (data, 0, static_cast<size_t> (dataSize));
    std::memcpy (data, kMarker, sizeof (kMarker));

    int64_t pos = 4;
    for (const DataValue& v : mDataValues)
    {
        const char* tag = tagFor (v.mDataType);
        if (tag == nullptr)
            continue;

        const int64_t nameLength = v.mDataName.Length();
        // The value starts on the first 4-byte boundary after the name's zero byte: from pos 4, a
        // 6-character name ends at 4 + 2 + 6 + 1 = 13 and the value goes to 16.
        const int64_t valuePos = roundUp4 (pos + 2 + nameLength + 1);
        // Checked against every byte the record writes, so no record can run past the host's buffer.
        if (valuePos + valueBytesWritten (v) > dataSize)
        {
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "AAX_CChunkDataParser::GetChunkData ERROR: %s",
                                      "aborting: chunk data will overflow buffer");
            return AAX_RESULT_CHUNK_WRITE_FAILED;
        }

        std::memcpy (data + pos, tag, 2);
        std::memcpy (data + pos + 2, v.mDataName.Get(), static_cast<size_t> (nameLength) + 1);
        pos = valuePos;

        switch (v.mDataType)
        {
            case kDataType_Double:
                writeBigEndian (data + pos, v.mIntValue, 8);
                pos += 8;
                break;
            case kDataType_Float:
            case kDataType_Int32:
                writeBigEndian (data + pos, v.mIntValue & 0xFFFFFFFFu, 4);
                pos += 4;
                break;
            case kDataType_Int16:
                writeBigEndian (data + pos, v.mIntValue & 0xFFFFu, 2);
                // Steps over the two padding bytes as well, in line with valueRoom.
                pos += 4;
                break;
            case kDataType_String:
                std::memcpy (data + pos, v.mStringValue.Get(), size_t (v.mStringValue.Length()) + 1);
                pos = roundUp4 (pos + v.mStringValue.Length() + 1);
                break;
            default: break;
        }
    }

    chunk->fSize = dataSize;
    return AAX_SUCCESS;
}

void AAX_CChunkDataParser::LoadChunk (const AAX_SPlugInChunk* chunk)
{
    // The old records go before any test, so a null, too short or unmarked chunk leaves an empty
    // list and later Find calls fail.
    mLastFoundIndex = -1;
    mDataValues.clear();
    if (chunk == nullptr)
        return;
    mChunkVersion = chunk->fVersion;

    const int64_t size = chunk->fSize;
    if (size <= 4)
        return;
    const auto* data = reinterpret_cast<const uint8_t*> (chunk->fData);
    if (std::memcmp (data, kMarker, sizeof (kMarker)) != 0)
        return;

    int64_t pos = 4;
    while (pos < size)
    {
        // Tag and name, up to their zero byte, which must lie inside the data.
        const int64_t searchLength = std::min (size - pos, kMaxTagAndNameLength + 1);
        const auto* nameEnd = static_cast<const uint8_t*> (std::memchr (data + pos, 0, static_cast<size_t> (searchLength)));
        if (nameEnd == nullptr)
            return; // no terminator in reach: the rest is damage
        const int64_t textLength = nameEnd - (data + pos);
        const char* text = reinterpret_cast<const char*> (data + pos);

        DataValue value;
        value.mDataName = textLength > 2 ? std::string (text + 2, static_cast<size_t> (textLength - 2)) : std::string();
        const char typeChar = textLength > 0 ? text[0] : '\0';
        // This moves forward by at least one byte, so the loop ends for any input. The new
        // position may lie beyond the data, which fits catches before a value is read.
        pos = roundUp4 (pos + textLength + 1);

        auto fits = [&] (int64_t bytes) { return pos + bytes <= size; };
        switch (typeChar)
        {
            case 'd':
                if (! fits (8))
                    return;
                value.mDataType = kDataType_Double;
                value.mIntValue = readBigEndian (data + pos, 8);
                pos += 8;
                break;
            case 'f':
            case 'l':
                if (! fits (4))
                    return;
                value.mDataType = typeChar == 'f' ? kDataType_Float : kDataType_Int32;
                value.mIntValue = readBigEndian (data + pos, 4);
                pos += 4;
                break;
            case 's':
                // Two bytes are enough even if the padding is cut off at the end of the data; the
                // step of 4 then passes size and ends the loop.
                if (! fits (2))
                    return;
                value.mDataType = kDataType_Int16;
                value.mIntValue = readBigEndian (data + pos, 2);
                pos += 4;
                break;
            case 'r':
            {
                if (! fits (1))
                    return;
                const auto* textEnd = static_cast<const uint8_t*> (std::memchr (data + pos, 0, static_cast<size_t> (size - pos)));
                if (textEnd == nullptr)
                    return;
                const int64_t stringLength = textEnd - (data + pos);
                value.mDataType = kDataType_String;
                value.mStringValue = std::string (reinterpret_cast<const char*> (data + pos), static_cast<size_t> (stringLength));
                pos = roundUp4 (pos + stringLength + 1);
                break;
            }
            default:
                // An unknown letter says nothing about the value's length, so no value bytes are
                // skipped and reading goes on after the padded name. Four zero bytes also end up
                // here, as one record without a name.
                value.mDataType = kDataType_None;
                value.mIntValue = 0;
                break;
        }
        mDataValues.push_back (std::move (value));
    }
}

int32_t AAX_CChunkDataParser::FindName (const AAX_CString& name)
{
    // The search runs from the record after the last hit to the end, then from the start up to and
    // including that hit. With records A, B, C and a last hit on A, asking for B succeeds at the
    // first comparison. If a name occurs twice, repeated calls find its records in turn.
    int32_t k = mLastFoundIndex;
    const int32_t count = NumRecords();
    if (k >= count - 1)
    {
        // The last hit was the final record, or the list is empty: one pass from the start covers
        // everything and the second loop is not needed.
        k = -1;
        mLastFoundIndex = -1;
    }
    else if (k < -1)
    {
        return -1;
    }

    for (int32_t i = k + 1; i < count; ++i)
    {
        if (mDataValues[size_t (i)].mDataName == name)
        {
            mLastFoundIndex = i;
            return i;
        }
    }
    if (k == -1)
        return -1;
    for (int32_t i = 0; i <= k; ++i)
    {
        if (mDataValues[size_t (i)].mDataName == name)
        {
            mLastFoundIndex = i;
            return i;
        }
    }
    return -1;
}

bool AAX_CChunkDataParser::FindDouble (const char* name, double* out)
{
    const int32_t index = FindName (AAX_CString (name));
    // A record with the right name but another type is a miss, with no conversion, though the
    // search position has moved to it.
    if (index < 0 || mDataValues[size_t (index)].mDataType != kDataType_Double)
        return false;
    if (out != nullptr)
        *out = doubleOf (mDataValues[size_t (index)].mIntValue);
    return true;
}

bool AAX_CChunkDataParser::FindInt32 (const char* name, int32_t* out)
{
    const int32_t index = FindName (AAX_CString (name));
    if (index < 0 || mDataValues[size_t (index)].mDataType != kDataType_Int32)
        return false;
    if (out != nullptr)
        *out = static_cast<int32_t> (static_cast<uint32_t> (mDataValues[size_t (index)].mIntValue & 0xFFFFFFFFu));
    return true;
}

bool AAX_CChunkDataParser::FindString (const char* name, AAX_CString* out)
{
    const int32_t index = FindName (AAX_CString (name));
    if (index < 0 || mDataValues[size_t (index)].mDataType != kDataType_String)
        return false;
    if (out != nullptr)
        *out = mDataValues[size_t (index)].mStringValue;
    return true;
}
