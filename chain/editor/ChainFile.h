#pragma once

#include "core/files/File.h"

#include <cstddef>
#include <memory>
#include <string>

namespace velmor::audio
{
class BaseProcessorFactory;
class CompositeAudioProcessor;

/** Processing-chain files ("chain"): exactly a chain's own saved state, nothing around it.

    A file is outside input: it is read whole (up to maximumBytes) and loaded into a new chain,
    so that a damaged or foreign file never touches the chain being edited. Saving goes to a
    temporary file that replaces the old one only when everything was written. */
class ChainFile
{
public:
    static constexpr const char* extension = "chain";
    /** Larger files are refused before they are read; real chains take kilobytes. */
    static constexpr long long maximumBytes = 64ll * 1024 * 1024;

    struct LoadResult
    {
        /** The loaded chain, or none. */
        std::shared_ptr<CompositeAudioProcessor> chain;
        /** Why nothing was loaded (translated); empty on success. */
        std::string error;
    };

    /** Loads the file into a new chain that creates its children with the factory and gives them
        the formats of like. */
    static LoadResult load(const files::File& file, BaseProcessorFactory& factory, const CompositeAudioProcessor& like);
    /** The same for bytes already in memory. */
    static LoadResult loadBytes(const void* data, std::size_t size, BaseProcessorFactory& factory,
                                const CompositeAudioProcessor& like);

    /** Saves the chain's state atomically; false with the reason (translated) in error, and the
        old file untouched, when any step failed. */
    static bool save(const files::File& file, CompositeAudioProcessor& chain, std::string& error);
};
} // namespace velmor::audio
