#include "fuzz/FuzzTargets.h"

#include "widgets/PictureLoader.h"

namespace vexley::fuzz
{
int picture (const uint8_t* data, size_t size)
{
    const auto image = pictures::loadPicture (data, size);

    if (image.isValid())
    {
        fuzzCheck (image.getWidth() <= pictures::maxSide && image.getHeight() <= pictures::maxSide,
                   "a picture stays within the side limit");

        // What a box does with it: every pixel is read.
        const auto boxed = pictures::rescaleForBox (image, 37, 23);
        fuzzCheck (boxed.isValid(), "a picture fits a box");
    }

    return 0;
}
} // namespace vexley::fuzz
