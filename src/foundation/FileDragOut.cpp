#include "foundation/FileDragOut.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

namespace vexley::platform
{
namespace
{
std::mutex draggerLock;

FileDragger& currentDragger()
{
    static FileDragger dragger;
    return dragger;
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

    FileDragger dragger;
    {
        const std::lock_guard<std::mutex> lock (draggerLock);
        dragger = currentDragger();
    }
    return dragger ? dragger (file) : performExternalFileDrag (file);
}

FileDragger setFileDragger (FileDragger dragger)
{
    const std::lock_guard<std::mutex> lock (draggerLock);
    auto previous = std::move (currentDragger());
    currentDragger() = std::move (dragger);
    return previous;
}
} // namespace vexley::platform
