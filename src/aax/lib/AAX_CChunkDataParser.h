#pragma once
// Builder and reader of the 'elck' state chunk ("Complete Controls State"): every saved parameter
// as a typed, named record. Layout: marker 01 01 01 01, then records on 4-byte boundaries, each
// "<tag><identifier>\0", zero padding, and a big-endian value.

#include "aax/lib/AAX_CString.h"
#include "aax/interfaces/AAX.h"

#include <vector>

inline constexpr AAX_CTypeID kAAX_ControlsChunkID = AAX_FourCC ('e', 'l', 'c', 'k');
inline constexpr const char* kAAX_ControlsChunkName = "Complete Controls State";

// Threads: whichever host thread saves, restores or compares state; one chunk operation at a time.
class AAX_CChunkDataParser
{
public:
    enum EDataType : int32_t
    {
        kDataType_None = 0,
        kDataType_Float = 1,  // "f_"
        kDataType_Int32 = 2,  // "l_"
        kDataType_Double = 3, // "d_"
        kDataType_Int16 = 4,  // "s_"
        kDataType_String = 5  // "r_"
    };

    struct DataValue
    {
        int32_t mDataType = kDataType_None;
        AAX_CString mDataName;
        uint64_t mIntValue = 0; // a double's bits for type 3; the 32- or 16-bit pattern in the low bits otherwise
        AAX_CString mStringValue;
    };

    virtual ~AAX_CChunkDataParser() = default;

    /** Forgets all records; version -1. */
    void Clear();

    void AddFloat (const char* name, float value);
    void AddInt32 (const char* name, int32_t value);
    void AddDouble (const char* name, double value);
    void AddInt16 (const char* name, int16_t value);
    void AddString (const char* name, const AAX_CString& value);

    /** Data size of the chunk that GetChunkData would write (4 for no records). */
    int32_t GetChunkDataSize() const;

    /** Writes version, name, data and size into a chunk whose data area holds `dataSize` bytes.
        Returns AAX_RESULT_CHUNK_WRITE_FAILED (and traces) when the records do not fit; never writes past `dataSize`. */
    AAX_Result GetChunkData (AAX_SPlugInChunk* chunk, int32_t dataSize) const;

    /** Reads the records of a chunk. Reads stay inside the chunk's data size; a damaged record and
        everything after it are dropped, the records before it are kept. */
    void LoadChunk (const AAX_SPlugInChunk* chunk);

    /** Index of the record with exactly this name, or -1; resumes after the previous hit. */
    int32_t FindName (const AAX_CString& name);
    bool FindDouble (const char* name, double* out);
    bool FindInt32 (const char* name, int32_t* out);
    bool FindString (const char* name, AAX_CString* out);

    int32_t GetChunkVersion() const { return mChunkVersion; }
    int32_t NumRecords() const { return static_cast<int32_t> (mDataValues.size()); }
    const DataValue& Record (int32_t index) const { return mDataValues.at (static_cast<size_t> (index)); }

private:
    int32_t mLastFoundIndex = -1;
    int32_t mChunkVersion = -1;
    std::vector<DataValue> mDataValues;
};
