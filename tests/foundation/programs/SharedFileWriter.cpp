// Adds entries to one shared file as a plug-in copy's writer does, one round after each, then runs rounds until
// nothing is pending and ends with the end's write. Several of these at once are copies of the plug-in in
// several hosts that write the same user file.
//   vexley-shared-file-writer <file> <name> <entries>

#include "foundation/SharedFiles.h"
#include "foundation/ValueTreeReader.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: vexley-shared-file-writer <file> <name> <entries>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce; // the writer's rounds register with the message thread's timer
    const juce::File file (juce::String::fromUTF8 (argv[1]));
    const auto name = juce::String::fromUTF8 (argv[2]);
    const int entries = juce::String (argv[3]).getIntValue();

    const auto read = [] (const juce::File& f) { return vexley::readValueTreeSafely (f); };
    vexley::SharedTreeFile shared (file, read, vexley::sharedFileMode);
    auto tree = read (file);
    if (! tree.isValid())
        tree = juce::ValueTree ("Entries");
    shared.setBase (tree);

    int failures = 0;
    vexley::WriteSoon writer ([&] {
        juce::String why;
        if (! shared.write (tree, &why) && ! shared.isWaitingForLock())
        {
            std::fprintf (stderr, "%s: %s\n", argv[2], why.toRawUTF8());
            ++failures;
        }
    });

    for (int i = 0; i < entries; ++i)
    {
        juce::ValueTree entry ("Entry");
        entry.setProperty ("path", name + "/" + juce::String (i), nullptr);
        tree.appendChild (entry, nullptr);
        writer.changed();
        writer.writeIfDue();
    }
    // A copy that runs on: its rounds go on until what it holds is written.
    while (writer.isPending())
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        writer.writeIfDue();
    }
    writer.writeNow();
    return failures == 0 ? 0 : 1;
}
