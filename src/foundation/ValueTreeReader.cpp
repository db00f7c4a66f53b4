#include "foundation/ValueTreeReader.h"

#include "foundation/DamagedFiles.h"
#include "foundation/DiskWait.h"
#include "foundation/FileNameText.h"
#include "foundation/RegularFiles.h"
#include "foundation/SharedFiles.h"
#include "foundation/TextNestingScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace vexley
{
namespace
{
// The markers that juce::var writes in front of each value (juce_Variant.cpp).
enum VarMarker : uint8_t
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
};

// Smallest encodings, used to reject counts that the remaining bytes cannot possibly hold:
// a named entry needs a one-character name with its terminator and at least one more byte.
constexpr size_t minBytesPerProperty = 3;
constexpr size_t minBytesPerChild = 3;
constexpr size_t minBytesPerArrayElement = 1;

/** A cursor over a byte range that never reads past its end. */
class BoundedInput
{
public:
    BoundedInput (const uint8_t* start, size_t size) noexcept : pos (start), end (start + size) {}

    size_t remaining() const noexcept { return (size_t) (end - pos); }

    bool readByte (uint8_t& out) noexcept
    {
        if (pos == end)
            return false;
        out = *pos++;
        return true;
    }

    bool take (size_t numBytes, const uint8_t*& out) noexcept
    {
        if (numBytes > remaining())
            return false;
        out = pos;
        pos += numBytes;
        return true;
    }

    /** OutputStream::writeCompressedInt's form: a size byte (count of value bytes, 0x80 for negative), then
        up to four little-endian bytes. */
    bool readCompressedInt (juce::int64& out) noexcept
    {
        uint8_t sizeByte = 0;
        if (! readByte (sizeByte))
            return false;

        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4)
            return false;

        const uint8_t* bytes = nullptr;
        if (! take ((size_t) numBytes, bytes))
            return false;

        uint32_t value = 0;
        for (int i = numBytes; --i >= 0;)
            value = (value << 8) | bytes[i];

        const auto asInt = (juce::int64) (int32_t) value; // as JUCE reads it: the bytes of an int
        out = (sizeByte & 0x80) != 0 ? -asInt : asInt;
        return true;
    }

    /** A count that must be non-negative and fit the remaining bytes at minBytesEach per item. */
    bool readCount (size_t minBytesEach, size_t& out) noexcept
    {
        juce::int64 value = 0;
        if (! readCompressedInt (value) || value < 0)
            return false;
        if ((juce::uint64) value > remaining() / minBytesEach)
            return false;
        out = (size_t) value;
        return true;
    }

    /** A zero-terminated UTF-8 string, as InputStream::readString reads it; the terminator must be there. */
    bool readString (juce::String& out, std::string_view* raw = nullptr)
    {
        const auto* terminator = static_cast<const uint8_t*> (std::memchr (pos, 0, remaining()));
        if (terminator == nullptr)
            return false;

        const auto length = (size_t) (terminator - pos);
        const auto* text = reinterpret_cast<const char*> (pos);
        if (! isWellFormedUtf8 (text, length))
            return false;

        out = juce::String::fromUTF8 (text, (int) length);
        if (raw != nullptr)
            *raw = { text, length };
        pos = terminator + 1;
        return true;
    }

private:
    const uint8_t* pos;
    const uint8_t* end;
};

template <typename Int>
Int readLittleEndian (const uint8_t* bytes) noexcept
{
    std::make_unsigned_t<Int> value = 0;
    for (size_t i = sizeof (Int); i-- > 0;)
        value = (std::make_unsigned_t<Int>) ((value << 8) | bytes[i]);
    return (Int) value;
}

/** What a read has built so far, against its limits; the first refusal's reason. */
class Budget
{
public:
    explicit Budget (const ValueTreeLimits& l) : limits (l) {}

    bool addItems (juce::int64 count)
    {
        items += count;
        return items <= limits.maxItems
               || refuse ("it holds more than " + juce::String (limits.maxItems) + " nodes, properties and list elements");
    }

    /** Every name becomes a juce::Identifier, which the framework keeps in one sorted array for the whole
        process: each new one is inserted there, so distinct names cost time growing with their number. */
    bool addName (std::string_view name)
    {
        if (name == lastName)
            return true;

        lastName = name;
        names.insert (name);
        return (juce::int64) names.size() <= limits.maxDistinctNames || refuse ("it holds too many distinct names");
    }

    /** The nth property of a node (from 0) is compared with the n before it. */
    bool addLookups (juce::int64 earlierProperties)
    {
        lookupWork += earlierProperties;
        return lookupWork <= limits.maxLookupWork || refuse ("its nodes hold too many properties");
    }

    bool refuse (const juce::String& reason)
    {
        if (why.isEmpty())
            why = reason;
        return false;
    }

    const ValueTreeLimits& getLimits() const noexcept { return limits; }

    juce::String why;

private:
    const ValueTreeLimits& limits;
    juce::int64 items = 0;
    juce::int64 lookupWork = 0;
    std::unordered_set<std::string_view> names; // views into the input, which outlives the read
    std::string_view lastName;
};

bool readVar (BoundedInput& input, int arrayDepth, Budget& budget, juce::var& out);

bool readArray (BoundedInput& body, int arrayDepth, Budget& budget, juce::var& out)
{
    if (arrayDepth >= maxValueTreeDepth)
        return budget.refuse ("its lists nest too deeply");

    size_t count = 0;
    if (! body.readCount (minBytesPerArrayElement, count))
        return false;

    // Counted before anything is reserved: the count itself is what a hostile file inflates.
    if (! budget.addItems ((juce::int64) count))
        return false;

    juce::Array<juce::var> elements;
    elements.ensureStorageAllocated ((int) count);
    for (size_t i = 0; i < count; ++i)
    {
        juce::var element;
        if (! readVar (body, arrayDepth + 1, budget, element))
            return false;
        elements.add (std::move (element));
    }

    // The size field covers the elements exactly when JUCE wrote them.
    if (body.remaining() != 0)
        return false;

    out = juce::var (elements);
    return true;
}

bool readVar (BoundedInput& input, int arrayDepth, Budget& budget, juce::var& out)
{
    juce::int64 numBytes = 0;
    if (! input.readCompressedInt (numBytes) || numBytes < 0)
        return false;

    if (numBytes == 0) // void, and what JUCE writes for values it cannot stream
    {
        out = juce::var();
        return true;
    }

    const uint8_t* payload = nullptr;
    if (! input.take ((size_t) numBytes, payload))
        return false;

    const uint8_t marker = payload[0];
    const uint8_t* body = payload + 1;
    const auto bodySize = (size_t) numBytes - 1;

    switch (marker)
    {
        case markerInt:
            if (bodySize != 4)
                return false;
            out = readLittleEndian<int32_t> (body);
            return true;

        case markerInt64:
            if (bodySize != 8)
                return false;
            out = (juce::int64) readLittleEndian<int64_t> (body);
            return true;

        case markerDouble:
        {
            if (bodySize != 8)
                return false;
            const auto bits = readLittleEndian<uint64_t> (body);
            double value = 0;
            std::memcpy (&value, &bits, sizeof (value));
            out = value;
            return true;
        }

        case markerBoolTrue:
        case markerBoolFalse:
            if (bodySize != 0)
                return false;
            out = (marker == markerBoolTrue);
            return true;

        case markerString:
        {
            // JUCE writes the text with its terminator; the value ends at the first zero byte either way.
            const auto* text = reinterpret_cast<const char*> (body);
            const auto* zero = static_cast<const char*> (std::memchr (text, 0, bodySize));
            const auto length = zero != nullptr ? (size_t) (zero - text) : bodySize;
            if (length > (size_t) juce::jmax (0, budget.getLimits().maxTextBytes))
                return budget.refuse ("it holds a text longer than " + juce::String (budget.getLimits().maxTextBytes) + " bytes");
            if (! isWellFormedUtf8 (text, length))
                return false;
            out = juce::String::fromUTF8 (text, (int) length);
            return true;
        }

        case markerBinary:
            out = juce::MemoryBlock (body, bodySize);
            return true;

        case markerArray:
        {
            BoundedInput elements (body, bodySize);
            return readArray (elements, arrayDepth, budget, out);
        }

        default: // unknown kinds (and "undefined") are skipped as void, as JUCE does
            out = juce::var();
            return true;
    }
}

bool readTree (BoundedInput& input, int depth, Budget& budget, juce::ValueTree& out)
{
    if (depth > juce::jmin (maxValueTreeDepth, budget.getLimits().maxDepth))
        return budget.refuse ("it nests too deeply");

    juce::String type;
    std::string_view rawType;
    if (! input.readString (type, &rawType) || type.isEmpty())
        return false;

    if (! budget.addItems (1) || ! budget.addName (rawType))
        return false;

    juce::ValueTree tree { juce::Identifier (type) };

    size_t numProperties = 0;
    if (! input.readCount (minBytesPerProperty, numProperties))
        return false;

    if (numProperties > (size_t) juce::jmax (0, budget.getLimits().maxPropertiesPerNode))
        return budget.refuse ("a node holds more than " + juce::String (budget.getLimits().maxPropertiesPerNode) + " properties");

    for (size_t i = 0; i < numProperties; ++i)
    {
        if (! budget.addItems (1) || ! budget.addLookups ((juce::int64) i))
            return false;

        juce::String name;
        std::string_view rawName;
        if (! input.readString (name, &rawName) || name.isEmpty() || ! budget.addName (rawName))
            return false;

        juce::var value;
        if (! readVar (input, 0, budget, value))
            return false;

        // A repeated name replaces the earlier value. The framework would compare the two first, and some of
        // its comparisons are undefined (empty binary values through memcmp of null, NaN turned to int).
        const juce::Identifier id (name);
        if (tree.hasProperty (id))
            tree.removeProperty (id, nullptr);

        tree.setProperty (id, value, nullptr);
    }

    size_t numChildren = 0;
    if (! input.readCount (minBytesPerChild, numChildren))
        return false;

    for (size_t i = 0; i < numChildren; ++i)
    {
        juce::ValueTree child;
        if (! readTree (input, depth + 1, budget, child))
            return false;
        tree.appendChild (child, nullptr);
    }

    out = tree;
    return true;
}

/** An output stream onto a file descriptor (not owned), buffered; remembers any failed write. */
class DescriptorOutputStream : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptor) : fd (descriptor) { buffer.reserve (bufferSize); }

    /** Writes what is buffered and forces it to the disk: true when every byte got there. */
    bool finish()
    {
        flush();
        if (! failed)
        {
            const diskwait::Waiting forTheDisk;
            failed = ::fsync (fd) != 0;
        }
        return ! failed;
    }

    void flush() override
    {
        const char* data = buffer.data();
        auto left = buffer.size();
        while (left > 0 && ! failed)
        {
            const auto done = ::write (fd, data, left);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
            {
                failed = true;
                break;
            }
            data += done;
            left -= (size_t) done;
        }
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed)
            return false;

        if (buffer.size() + numBytes > bufferSize)
            flush();

        if (numBytes >= bufferSize)
        {
            buffer.assign (static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
            flush();
        }
        else
        {
            buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
        }

        position += (juce::int64) numBytes;
        return ! failed;
    }

private:
    static constexpr size_t bufferSize = 64 * 1024;
    int fd;
    std::vector<char> buffer;
    juce::int64 position = 0;
    bool failed = false;
};
} // namespace

juce::ValueTree readValueTreeSafely (const void* data, size_t numBytes, const ValueTreeLimits& limits, juce::String* whyRefused)
{
    const auto refused = [whyRefused] (const juce::String& why) {
        if (whyRefused != nullptr)
            *whyRefused = why;
        return juce::ValueTree();
    };

    if (data == nullptr || numBytes == 0)
        return refused ("it is empty");

    BoundedInput input (static_cast<const uint8_t*> (data), numBytes);
    Budget budget (limits);
    juce::ValueTree tree;
    if (! readTree (input, 1, budget, tree))
        return refused (budget.why.isNotEmpty() ? budget.why : juce::String ("it is damaged or not a value tree"));

    if (whyRefused != nullptr)
        whyRefused->clear();
    return tree;
}

juce::ValueTree readValueTreeSafely (const juce::MemoryBlock& data, const ValueTreeLimits& limits, juce::String* whyRefused)
{
    return readValueTreeSafely (data.getData(), data.getSize(), limits, whyRefused);
}

juce::ValueTree readValueTreeSafely (const juce::File& file, juce::int64 maxFileSize, const ValueTreeLimits& limits,
                                     juce::String* whyRefused)
{
    const auto refused = [whyRefused] (const juce::String& why) {
        if (whyRefused != nullptr)
            *whyRefused = why;
        return juce::ValueTree();
    };

    // The path as the system spells it: a linked file's may hold a name that is not UTF-8.
    if (! existsAsNonFolder (file))
        return refused ("it is missing");

    if (maxFileSize <= 0 || regularFileSize (file) > maxFileSize)
        return refused ("it is larger than " + juce::String (maxFileSize) + " bytes");

    // Regular files only, opened without blocking; a file that grew past the limit since is still refused.
    juce::MemoryBlock data;
    if (! readRegularFile (file, maxFileSize, data))
        return refused ("it cannot be read as a regular file of at most " + juce::String (maxFileSize) + " bytes");

    return readValueTreeSafely (data, limits, whyRefused);
}

namespace
{
/** Creates the temporary file for target beside it, with mode, and holds its lock; -1 when it cannot. The lock
    tells removeStaleTemporaryFiles (in any process) that the file is being written; a cleanup that took the
    file between its creation and the lock has removed its name, and another name is tried. */
int createLockedTemporaryFile (const juce::File& target, int mode, juce::File& temp)
{
    juce::Random random;
    random.setSeedRandomly();
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        temp = target.getSiblingFile ("." + target.getFileName() + "." + juce::String::toHexString (random.nextInt64())
                                      + temporaryFileSuffix);

        // O_EXCL and O_NOFOLLOW: nothing planted under the temporary name is written through.
        const auto native = nativeNameOfText (temp.getFullPathName());
        const auto path = native.c_str();
        const int fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }

        // A file system that keeps no locks: written unlocked, and a cleanup, which removes only what it
        // could lock, leaves it alone.
        struct stat opened
        {
        }, named {};
        if ((::flock (fd, LOCK_EX) == 0 || refusesLocks (errno)) && ::fstat (fd, &opened) == 0 && ::lstat (path, &named) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            return fd;

        ::close (fd);
    }
    return -1;
}

/** The output of writeFileAtomically. While everything written so far equals the start of the existing file
    it only compares; at the first difference it creates the temporary file, copies the equal part over from
    the existing file and writes on from there. */
class ReplacingOutputStream : public juce::OutputStream
{
public:
    ReplacingOutputStream (const juce::File& targetFile, int fileMode, juce::int64 knownSize)
        : target (targetFile), mode (fileMode)
    {
        openExisting (knownSize);
    }

    ~ReplacingOutputStream() override
    {
        abandon();
        if (existing >= 0)
            ::close (existing);
    }

    /** Ends the write: true when the target now holds what was written, renamed in or left as it was. */
    bool commit()
    {
        if (failed)
            return false;

        // Equal so far and as long: the file already holds the content.
        if (writer == nullptr && existing >= 0 && matched == existingSize)
            return true;

        if (writer == nullptr && ! startWriting())
            return false;

        bool written = writer->finish();
        writer.reset();
        if (written)
        {
            // rename() replaces the target in one step: readers see the old file or the new one, never neither.
            std::error_code error;
            std::filesystem::rename (nativePath (temp), nativePath (target), error);
            written = ! error;
        }

        if (! written)
            ::unlink (nativeNameOfText (temp.getFullPathName()).c_str());

        ::close (fd);
        fd = -1;
        return written;
    }

    /** Removes the temporary file, if one was begun. */
    void abandon()
    {
        writer.reset();
        if (fd >= 0)
        {
            ::unlink (nativeNameOfText (temp.getFullPathName()).c_str());
            ::close (fd);
            fd = -1;
        }
    }

    void flush() override
    {
        if (writer != nullptr)
            writer->flush();
    }

    bool setPosition (juce::int64 newPosition) override { return newPosition == position; }
    juce::int64 getPosition() override { return position; }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed)
            return false;

        position += (juce::int64) numBytes;
        if (writer == nullptr && existing >= 0 && matchesExisting (data, numBytes))
        {
            matched += (juce::int64) numBytes;
            return true;
        }

        if (writer == nullptr && ! startWriting())
            return false;

        failed = ! writer->write (data, numBytes);
        return ! failed;
    }

private:
    /** Opens the target for comparing when it is a regular file (not a link) of knownSize bytes (any size for
        -1) that grants no more than mode; a file that grants more is written anew. */
    void openExisting (juce::int64 knownSize)
    {
        const auto native = nativeNameOfText (target.getFullPathName());
        const auto path = native.c_str();
        struct stat info
        {
        };
        if (::lstat (path, &info) != 0 || ! S_ISREG (info.st_mode))
            return;

        // The file that replaces it grants what both modes grant: a file the user made read-only, or private, stays so.
        const bool grantsMore = (info.st_mode & 07777 & ~(mode_t) mode) != 0;
        mode &= (int) (info.st_mode & 0777);
        if (grantsMore || (knownSize >= 0 && (juce::int64) info.st_size != knownSize))
            return;

        existing = ::open (path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened
        {
        };
        if (existing >= 0 && (::fstat (existing, &opened) != 0 || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev))
        {
            ::close (existing);
            existing = -1;
        }
        existingSize = (juce::int64) info.st_size;
    }

    bool matchesExisting (const void* data, size_t numBytes)
    {
        if (matched + (juce::int64) numBytes > existingSize)
            return false;

        char buffer[16384];
        const auto* bytes = static_cast<const char*> (data);
        for (size_t done = 0; done < numBytes;)
        {
            const auto chunk = std::min (sizeof (buffer), numBytes - done);
            if (! readExisting (buffer, chunk, matched + (juce::int64) done) || std::memcmp (buffer, bytes + done, chunk) != 0)
                return false;
            done += chunk;
        }
        return true;
    }

    bool readExisting (char* buffer, size_t numBytes, juce::int64 offset)
    {
        for (size_t done = 0; done < numBytes;)
        {
            const auto got = ::pread (existing, buffer + done, numBytes - done, (off_t) offset + (off_t) done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += (size_t) got;
        }
        return true;
    }

    /** Creates the temporary file and copies into it the part that matched the existing file. */
    bool startWriting()
    {
        fd = createLockedTemporaryFile (target, mode, temp);
        if (fd < 0)
        {
            failed = true;
            return false;
        }

        writer = std::make_unique<DescriptorOutputStream> (fd);
        char buffer[16384];
        for (juce::int64 copied = 0; copied < matched && ! failed;)
        {
            const auto chunk = (size_t) std::min ((juce::int64) sizeof (buffer), matched - copied);
            failed = ! readExisting (buffer, chunk, copied) || ! writer->write (buffer, chunk);
            copied += (juce::int64) chunk;
        }

        if (existing >= 0)
            ::close (existing);
        existing = -1;
        return ! failed;
    }

    const juce::File target;
    int mode;
    int existing = -1; // the target as it was, while what is written still equals its start
    juce::int64 existingSize = 0;
    juce::int64 matched = 0;
    juce::int64 position = 0;
    juce::File temp;
    int fd = -1;
    std::unique_ptr<DescriptorOutputStream> writer;
    bool failed = false;
};

bool replaceFileContent (const juce::File& named, const std::function<bool (juce::OutputStream&)>& writeContent, int mode,
                         juce::int64 knownSize)
{
    // A file the user keeps elsewhere and links: written where the link leads, and the link stays. What a link
    // leads to that is no file (a pipe, a device, a folder), or a circle of links, is left as it is.
    const auto target = whereLinksLead (named);
    if (linkLeadsToNoFile (named, target))
        return false;

    // The names as the system spells them: a linked file's may hold one that is not UTF-8.
    std::error_code error;
    if (target == juce::File() || std::filesystem::is_directory (nativePath (target), error) || writeContent == nullptr)
        return false;

    if (const auto folder = nativePath (target.getParentDirectory());
        ! std::filesystem::is_directory (folder, error) && ! std::filesystem::create_directories (folder, error))
        return false;

    ReplacingOutputStream out (target, mode, knownSize);
    if (! writeContent (out) || ! out.commit())
        return false;
    forgetFailedSave (named); // a later failure is news to the user again
    return true;
}
} // namespace

bool writeFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeContent, int mode)
{
    return replaceFileContent (target, writeContent, mode, -1);
}

namespace
{
/** Removes the regular file (not a link) at file unless a writer in any process holds its lock; true when it
    is gone or was left for its writer. */
bool removeUnlessLocked (const char* path)
{
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;

    // Still locked: a save or a download in another instance is writing it right now.
    bool removed = true;
    struct stat opened
    {
    }, named {};
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode)
        && ::lstat (path, &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        removed = ::unlink (path) == 0;

    ::close (fd);
    return removed;
}

bool removeStaleFiles (const juce::File& folder, const juce::String& wildcard, bool (*isLeftover) (const juce::String&))
{
    bool removedAll = true;
    if (! folder.isDirectory())
        return removedAll;

    for (const auto& item : juce::RangedDirectoryIterator (folder, false, wildcard, juce::File::findFiles))
        if (isLeftover (item.getFile().getFileName()))
            removedAll = removeUnlessLocked (item.getFile().getFullPathName().toRawUTF8()) && removedAll;

    return removedAll;
}
} // namespace

bool removeStaleTemporaryFiles (const juce::File& folder)
{
    return removeStaleFiles (folder, ".*" + juce::String (temporaryFileSuffix), isTemporaryFileName);
}

namespace
{
/** One folder of removeStaleTemporaryFilesBelow: its temporary files, then its sub-folders (not links).
    False when one could not be removed; stopped is set when shouldStop answered true. */
bool removeTemporaryFilesInTree (const std::string& folder, int depth, const std::function<bool()>& shouldStop, bool& stopped)
{
    const auto askToStop = [&] { return stopped = stopped || (shouldStop != nullptr && shouldStop()); };
    if (askToStop())
        return false;

    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return true;

    // The names are gathered first: the folder is not read while files are removed from it.
    std::vector<std::string> temporaryFiles, subFolders;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == "..")
            continue;

        auto type = entry->d_type;
        if (type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            if (::fstatat (::dirfd (dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR (info.st_mode) ? DT_DIR : (S_ISREG (info.st_mode) ? DT_REG : DT_LNK);
        }

        if (type == DT_DIR)
            subFolders.push_back (folder + "/" + entry->d_name);
        else if (type == DT_REG && name.front() == '.' && isWellFormedUtf8 (name.data(), name.size())
                 && isTemporaryFileName (juce::String::fromUTF8 (name.data(), (int) name.size())))
            temporaryFiles.push_back (folder + "/" + entry->d_name);
    }
    ::closedir (dir);

    bool removedAll = true;
    for (const auto& path : temporaryFiles)
    {
        if (askToStop())
            return false;
        removedAll = removeUnlessLocked (path.c_str()) && removedAll;
    }

    if (depth < maxFolderDepth)
        for (const auto& sub : subFolders)
        {
            removedAll = removeTemporaryFilesInTree (sub, depth + 1, shouldStop, stopped) && removedAll;
            if (stopped)
                return false;
        }

    return removedAll;
}
} // namespace

bool removeStaleTemporaryFilesBelow (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File())
        return true;
    bool stopped = false;
    return removeTemporaryFilesInTree (folder.getFullPathName().toStdString(), 1, shouldStop, stopped) && ! stopped;
}

bool isPresetDownloadLeftoverName (const juce::String& name)
{
    for (const auto* suffix : { ".fx.incoming", ".fx.download", ".fx.incoming.download" })
        if (name.endsWith (suffix) && name.length() > (int) std::strlen (suffix))
            return true;
    return false;
}

bool removeStalePresetDownloads (const juce::File& folder)
{
    return removeStaleFiles (folder, "*.fx.*", isPresetDownloadLeftoverName);
}

bool isTemporaryFileName (const juce::String& name)
{
    // "." + the target's name + "." + hexadecimal digits + ".tmp"
    if (! name.startsWithChar ('.') || ! name.endsWith (temporaryFileSuffix))
        return false;

    const auto stem = name.dropLastCharacters ((int) std::strlen (temporaryFileSuffix));
    const auto dot = stem.lastIndexOfChar ('.');
    const auto hex = stem.substring (dot + 1);
    return dot > 1 && hex.isNotEmpty() && hex.length() <= 16 && hex.containsOnly ("0123456789abcdef");
}

bool copyFileAtomically (const juce::File& source, const juce::File& target)
{
    // A FIFO would block the open, a device would never end.
    if (! isRegularFile (source))
        return false;

    juce::FileInputStream in (source);
    if (! in.openedOk())
        return false;

    return writeFileAtomically (target, [&in] (juce::OutputStream& out) {
        return out.writeFromInputStream (in, -1) == in.getTotalLength() && in.isExhausted();
    });
}

bool writeFileAtomically (const juce::File& target, const void* data, size_t numBytes, int mode)
{
    // The size is known: a file of another size is not read to be compared.
    return replaceFileContent (
        target, [&] (juce::OutputStream& out) { return numBytes == 0 || out.write (data, numBytes); }, mode, (juce::int64) numBytes);
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data, int mode)
{
    return writeFileAtomically (target, data.getData(), data.getSize(), mode);
}

bool isReadableWithin (const juce::ValueTree& tree, const ValueTreeLimits& limits, juce::String* whyRefused)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return readValueTreeSafely (stream.getData(), stream.getDataSize(), limits, whyRefused).isValid();
}

bool writeValueTreeAtomically (const juce::File& target, const juce::ValueTree& tree, int mode, const ValueTreeLimits& limits,
                               juce::int64 maxFileSize, juce::String* whyRefused)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);

    // What the next start would refuse is never written: the file keeps what it held.
    juce::String why;
    if ((juce::int64) stream.getDataSize() > maxFileSize)
        why = "it would be larger than " + juce::String (maxFileSize) + " bytes";
    else
        readValueTreeSafely (stream.getData(), stream.getDataSize(), limits, &why);

    if (whyRefused != nullptr)
        *whyRefused = why;
    if (why.isNotEmpty())
        return false;

    return writeFileAtomically (target, stream.getData(), stream.getDataSize(), mode);
}

void takeProperties (juce::ValueTree tree, const juce::ValueTree& merged)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (const auto name = tree.getPropertyName (i); ! merged.hasProperty (name))
            tree.removeProperty (name, nullptr);

    for (int i = 0; i < merged.getNumProperties(); ++i)
    {
        const auto name = merged.getPropertyName (i);
        const auto& value = merged.getProperty (name);
        if (! tree.hasProperty (name) || ! tree.getProperty (name).equalsWithSameType (value))
            tree.setProperty (name, value, nullptr);
    }
}
} // namespace vexley
