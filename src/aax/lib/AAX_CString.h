/*
 * Wraps one std::string so that it can be passed wherever the host's string interface is expected.
 * Text entering as a C string is checked for null first and stored as empty text, so the members
 * can rely on mString alone.
 */
#pragma once
// The library's string: one standard string behind the host's string interface.

#include "aax/interfaces/AAX_IString.h"

#include <string>

// Used on whatever thread the owning object is called on; no shared state.
class AAX_CString : public AAX_IString
{
public:
    AAX_CString() = default;
    AAX_CString (const char* text) : mString (text != nullptr ? text : "") {}
    AAX_CString (const std::string& text) : mString (text) {}
    AAX_CString (const AAX_CString& other) : AAX_IString(), mString (other.mString) {}
    explicit AAX_CString (const AAX_IString& other) : mString (other.Get() != nullptr ? other.Get() : "") {}
    ~AAX_CString() override = default;

    uint32_t Length() const override { return static_cast<uint32_t> (mString.size()); }
    uint32_t MaxLength() const override { return 0xFFFFFFFEu; }
    // The pointer belongs to mString and may be invalid after a later change to this object.
    const char* Get() const override { return mString.c_str(); }
    void Set (const char* text) override { mString = text != nullptr ? text : ""; }
    AAX_IString& operator= (const AAX_IString& other) override;
    AAX_IString& operator= (const char* text) override;
    AAX_CString& operator= (const AAX_CString& other);
    AAX_CString& operator= (const std::string& text);

    void Clear() { mString.clear(); }
    bool Empty() const { return mString.empty(); }
    void Append (const char* text) { mString += text != nullptr ? text : ""; }
    void Append (const AAX_CString& other) { mString += other.mString; }
    /** Appends the number in fixed notation with the given digits after the point ("1.500"). */
    void AppendNumber (double number, int32_t precision);
    void Erase (uint32_t pos, uint32_t count)
    {
        // std::string::erase throws when pos is beyond the end, hence the test; a count that is
        // too large is cut at the end. Erasing 10 from position 4 of "abcdef" leaves "abcd".
        if (pos < mString.size()) mString.erase (pos, count);
    }
    const std::string& StdString() const { return mString; }
    std::string& StdString() { return mString; }

    bool operator== (const AAX_CString& other) const { return mString == other.mString; }
    bool operator!= (const AAX_CString& other) const { return mString != other.mString; }
    // Null equals no string, not even an empty one, although construction from null gives an empty
    // one.
    bool operator== (const char* other) const { return other != nullptr && mString == other; }
    bool operator<(const AAX_CString& other) const { return mString < other.mString; }

private:
    std::string mString;
};
