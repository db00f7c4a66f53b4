/*
 * Implements the assignments of the string class and its number formatting; the assignments from
 * the host's interface or from a C string go through Set, which turns null into an empty string.
 */
#include "aax/lib/AAX_CString.h"

#include <iomanip>
#include <locale>
#include <sstream>

AAX_IString& AAX_CString::operator= (const AAX_IString& other)
{
    if (&other != this)
        Set (other.Get());
    return *this;
}

AAX_IString& AAX_CString::operator= (const char* text)
{
    Set (text);
    return *this;
}

AAX_CString& AAX_CString::operator= (const AAX_CString& other)
{
    mString = other.mString;
    return *this;
}

AAX_CString& AAX_CString::operator= (const std::string& text)
{
    mString = text;
    return *this;
}

void AAX_CString::AppendNumber (double number, int32_t precision)
{
    // The classic locale keeps the point a point whatever the host process has set.
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << std::fixed << std::setprecision (precision) << number;
    // Adds to the text already held: "Gain " with 2.5 and precision 1 becomes "Gain 2.5".
    mString += out.str();
}
