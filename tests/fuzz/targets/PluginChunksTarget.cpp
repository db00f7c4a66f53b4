#include "fuzz/FuzzTargets.h"

#include "fuzz/targets/LoadedPlugin.h"
#include "hosttool/HostedPlugin.h"

#include <cstring>

namespace vexley::fuzz
{
namespace
{
// The input: one byte of choices, then the chunk's bytes. Each input goes to an instance of its own, so that
// what an input finds is found again by that input alone.
enum Choice : uint8_t
{
    declaredShorter = 1 << 1, // the chunk's declared size is a quarter less than the bytes the host holds
    idFromInput = 1 << 2,     // the next four bytes are the chunk's id instead of the plug-in's own
    secondChunk = 1 << 4,     // the plug-in's second chunk id instead of its first
};

/** The chunk ids the plug-in saves its state under, asked once from a fresh instance. */
const std::vector<AAX_CTypeID>& pluginChunkIds (host::HostedEffect& effect)
{
    static const std::vector<AAX_CTypeID> ids = [&effect] {
        std::vector<host::Chunk> state;
        std::vector<AAX_CTypeID> found;
        if (effect.saveState (state) == AAX_SUCCESS)
            for (const auto& chunk : state)
                found.push_back (chunk.id);
        return found;
    }();
    return ids;
}
} // namespace

int pluginChunks (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (size_t) std::numeric_limits<int32_t>::max() / 2)
        return 0;
    const uint8_t choices = data[0];
    ++data;
    --size;

    auto* const plugin = loadedPluginLibrary();
    fuzzCheck (plugin != nullptr, "the plug-in library loads");
    if (plugin == nullptr)
        return 0;

    // Deleted once the input is handled: the replay ends with no instance open, as a host that closes what it
    // made (a host that quits with one open is the quit host's test).
    host::HostedEffect effect (*plugin, 2, 48000.0);
    fuzzCheck (effect.isValid(), "an instance is made");
    if (! effect.isValid())
        return 0;

    const auto& ids = pluginChunkIds (effect);
    AAX_CTypeID id = ids.empty() ? AAX_CTypeID (0) : ids[((choices & secondChunk) != 0 ? 1 : 0) % ids.size()];
    if ((choices & idFromInput) != 0 && size >= 4)
    {
        std::memcpy (&id, data, 4);
        data += 4;
        size -= 4;
    }
    const std::vector<uint8_t> bytes (data, data + size);
    const auto declared = (int32_t) ((choices & declaredShorter) != 0 ? size - size / 4 : size);

    // Whatever the chunk held, the instance answers the chunk queries and compares it with its state.
    effect.setChunk (id, bytes, declared);
    effect.settle();
    if (auto* parameters = effect.effectParameters())
    {
        std::vector<uint8_t> record (kAAX_ChunkHeaderSize + bytes.size() + 8, 0);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (record.data());
        chunk->fSize = declared;
        chunk->fChunkID = id;
        if (! bytes.empty())
            std::memcpy (chunk->fData, bytes.data(), bytes.size());
        AAX_CBoolean equal = 0;
        parameters->CompareActiveChunk (chunk, &equal);
    }

    // What it saves after any chunk, it takes back.
    std::vector<host::Chunk> state;
    fuzzCheck (effect.saveState (state) == AAX_SUCCESS, "the state is saved after any chunk");
    fuzzCheck (effect.restoreState (state) == std::vector<AAX_Result> (state.size(), AAX_SUCCESS), "a saved state is taken back");
    effect.settle();
    return 0;
}
} // namespace vexley::fuzz
