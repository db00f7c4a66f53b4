#include "fuzz/FuzzTargets.h"

#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/globals.h"
#include "fuzz/targets/TargetSupport.h"
#include "support/TreeChecks.h"

namespace vexley::fuzz
{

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
