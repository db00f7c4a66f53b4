#pragma once

// Pictures from outside (downloads of other users' uploads, files named by the service) loaded with limits:
// only regular files (a FIFO would block, /dev/zero never ends), at most maxFileBytes, and a declared size of
// at most maxSide × maxSide, checked from the header before anything is decoded. GIF, PNG and JPEG are decoded
// by giflib, libpng and libjpeg (the framework's decoders read outside their tables or crash on damaged data).
// And the box's rescaling, which keeps only the part of a huge copy that can show.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vexley::pictures
{
constexpr juce::int64 maxFileBytes = 8 * 1024 * 1024;
constexpr int maxSide = 4096;

/** The width and height a PNG, JPEG or GIF header declares; an empty rectangle for other or damaged data.
    Any thread. */
juce::Rectangle<int> declaredSize (const void* data, size_t numBytes);

/** The picture in a local file, or a null image when the file is not a regular file, is larger than
    maxFileBytes, declares more than maxSide in either direction or does not decode. Any thread. */
juce::Image loadPicture (const juce::File& file);

/** The picture in memory under the same limits (not the file checks). Any thread. */
juce::Image loadPicture (const void* data, size_t numBytes);

/** The image box's copy of image for a w × h box: scaled by min(w, h) / min(iw, ih) to whole pixels
    (truncated). When that copy would be larger than limit in either direction, only its top-left part that
    a w × h box tiled from its corner shows is made, pixel for pixel the same. Null for a null image or an
    empty box. Message thread (it draws). */
juce::Image rescaleForBox (const juce::Image& image, int w, int h, int limit = maxSide);
} // namespace vexley::pictures
