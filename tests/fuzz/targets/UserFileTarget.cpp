#include "fuzz/FuzzTargets.h"

#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/globals.h"
#include "fuzz/targets/TargetSupport.h"

namespace vexley::fuzz
{
namespace
{
bool holdsPassword (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getPropertyName (i).toString().equalsIgnoreCase ("password"))
            return true;

    for (const auto& child : tree)
        if (holdsPassword (child))
            return true;

    return false;
}
} // namespace

int userFile (const uint8_t* data, size_t size)
{
    const auto file = MySharedData::getUserDataFile();
    if (! writeInput (file, data, size))
        return 0;

    // The plug-in's start and end: the shared object reads the file (or sets it aside) and writes it back.
    bool fresh = false;
    {
        juce::SharedResourcePointer<MySharedData> shared;
        fresh = shared.getReferenceCount() == 1;

        if (fresh)
            fuzzCheck (shared->userData.isValid() && ! holdsPassword (shared->userData), "the user data hold no password");
    }

    if (fresh)
    {
        const auto written = readValueTreeSafely (file, MySharedData::maxUserFileSize);
        fuzzCheck (written.isValid() && ! holdsPassword (written), "the file written back reads again, without a password");
    }

    settingsDir.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
