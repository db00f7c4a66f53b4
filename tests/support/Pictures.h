#pragma once

// Pictures the tests write or serve: PNGs beside the test program for a person to look at, and encoded
// pictures for the stand-in service or a file on disk.

#include <juce_graphics/juce_graphics.h>

namespace vexley::test
{
/** The file beside the test program that holds a picture of that name. */
inline juce::File pictureBesideProgram (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}

/** Writes a picture beside the test program as a PNG, replacing an older one; returns whether it was written. */
inline bool writePictureBesideProgram (const juce::Image& image, const juce::String& name)
{
    const auto file = pictureBesideProgram (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** A picture as PNG (or JPEG) bytes. */
inline juce::MemoryBlock encodePicture (const juce::Image& image, bool jpeg = false)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        if (jpeg)
            juce::JPEGImageFormat().writeImageToStream (image, out);
        else
            juce::PNGImageFormat().writeImageToStream (image, out);
    }
    return block;
}
} // namespace vexley::test
