/*
 * Lets one local file leave the plug-in by drag and drop: dragFileOut checks the path first, then
 * hands the file to the installed dragger or, when that is empty, to the framework's external
 * drag.
 */
#include "foundation/FileDragOut.h"
#include "foundation/Replaceable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace vexley::platform
{
namespace
{
Replaceable<FileDragger>& draggerSeam()
{
    // Function-local, so it is constructed on first use, whatever the order of static
    // initialisation.
    static Replaceable<FileDragger> seam;
    return seam;
}
} // namespace

bool isDraggableFile (const juce::File& file)
{
    return juce::File::isAbsolutePath (file.getFullPathName()) && file.existsAsFile();
}

bool performExternalFileDrag (const juce::File& file)
{
    return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, nullptr, nullptr);
}

bool dragFileOut (const juce::File& file)
{
    if (! isDraggableFile (file))
        return false;

    const auto dragger = draggerSeam().get();
    return dragger ? dragger (file) : performExternalFileDrag (file);
}

FileDragger setFileDragger (FileDragger dragger)
{
    return draggerSeam().replace (std::move (dragger));
}
} // namespace vexley::platform
