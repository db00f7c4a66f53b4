#pragma once

#include "service/API_Adaptor.h"

namespace vexley
{
/** The content library. This is its least form: an object with its own service client, created once per
    generation of the shared object by MySharedData::getLibrary and deleted with it. It must not hold a
    MySharedData holder (the shared object owns it, so a holder would keep the object alive for ever).
    Constructed on whichever thread first asks for the library, destroyed where the shared object goes. */
class LibraryManager
{
public:
    LibraryManager();
    ~LibraryManager();

    /** The library's own service client. */
    API_Adaptor api;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryManager)
};
} // namespace vexley
