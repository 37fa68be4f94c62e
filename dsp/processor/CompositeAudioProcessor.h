#pragma once

#include "dsp/processor/BaseAudioProcessor.h"
#include "dsp/processor/BaseProcessorFactory.h"
#include "dsp/processor/ProcessorTypeTable.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::audio
{
namespace composite
{
inline constexpr UUID processorListUuid{0x173C6D5E, 0xF4D0, 0x4573, {0x89, 0x47, 0xB4, 0x0D, 0xE6, 0x1A, 0x76, 0xCC}};
inline constexpr UUID processorEntryUuid{0x4ECDE0D6, 0x84A0, 0x4278, {0x81, 0x48, 0xC6, 0x06, 0xFC, 0x15, 0x72, 0xC3}};
inline constexpr UUID processorDescriptionUuid{
    0xFF065730, 0xC9D9, 0x40DB, {0xAC, 0x40, 0xD9, 0xEA, 0x55, 0x06, 0x79, 0x45}};
inline constexpr UUID processorStateUuid{0x8BEDCB45, 0xC4A0, 0x4638, {0xBC, 0x97, 0xC5, 0x20, 0x86, 0x6B, 0x29, 0xE3}};
inline constexpr UUID processorCustomDataListUuid{
    0x500361ED, 0x1DA4, 0x4752, {0xA6, 0x1D, 0xA3, 0x3F, 0x39, 0x88, 0x2A, 0xE3}};
inline constexpr UUID processorCustomDataEntryUuid{
    0x1E148BD2, 0x250A, 0x4F23, {0x96, 0x8B, 0x3A, 0x70, 0xEF, 0x06, 0x3F, 0x5F}};
inline constexpr UUID processorSoloIndexEntryUuid{
    0xFE2AD3AF, 0x9351, 0x4E59, {0x8C, 0xC3, 0xD7, 0x70, 0x83, 0x70, 0xD3, 0xE3}};
} // namespace composite

/** A processor made of child processors that run one after the other on every block.

    Each child has a bypass flag, and one child may be soloed, which bypasses the others;
    bypassed children are still called so that they follow the stream. The state is a UBF
    image naming each child by its type identifier, so loading it rebuilds the children
    through the processor factory.

    process, the structural changes, loadState, setFormat, setEstimatedBlockSize,
    getProcessingInfo, reset and flush take the chain's recursive lock. The parameter
    operations, getProcessors, saveState, setPaused and the property forwarding take none:
    use them from the thread that adds and removes children. Bypass flags and the solo index
    may be set from that thread while another one processes; the next block uses them.
*/
class CompositeAudioProcessor : public BaseAudioProcessor, public PropertyContainer::Listener
{
public:
    static constexpr UUID m_uuid = processorTypeRow("CompositeAudioProcessor").type;

    CompositeAudioProcessor();
    ~CompositeAudioProcessor() override;

    /** Every child gets the same formats, then all are reset. Stops at the first child that
        refuses and returns false. */
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    /** Delays and latencies of all children added up; the length ratio of the active ones
        multiplied. Never an analysis pass. */
    ProcessingInfo getProcessingInfo() const override;

    /** Parameter indices run through the children in order; an index no child owns has
        no parameter, reads 0, formats and describes empty and ignores writes and resets;
        nothing throws for it. */
    void getParameterRange(int index, float& minimum, float& maximum) const override;
    bool hasParameter(int index) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, void* sender, bool notify) override;
    void resetParameterValue(int index) override;
    /** The child's description, named "<child name>-<parameter name>". */
    ParameterDescription getParameterDescription(int index) const override;
    std::string formatParameterValue(int index, float value) const override;
    int getNumOfParameters() const override;

    void reset() override;
    void flush() override;
    /** Each child gets the previous child's output; a child that returns no samples ends the
        block early. With bypass no child is called. */
    Signal32 process(const Signal32& input, bool bypass) override;

    bool saveState(std::shared_ptr<files::OutputStream> stream) override;
    /** Builds the stored children in a new list and replaces the current ones only when every
        child was restored; otherwise returns false, keeps the chain as it was and says why in
        getLoadError(). */
    bool loadState(std::shared_ptr<files::InputStream> stream) override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    void setPaused(bool paused) override;

    /** Sets every property of the chain on the new child, then inserts it at position, or
        appends it when position names no child. The owner calls setFormat afterwards. */
    void addProcessor(int position, std::shared_ptr<BaseAudioProcessor> processor);
    /** A position that names no child changes nothing. */
    void removeProcessor(int position);
    /** A copy of the children list. */
    std::vector<std::shared_ptr<BaseAudioProcessor>> getProcessors() const;
    int getNumOfProcessors() const { return static_cast<int>(m_processors.size()); }

    /** Not owned; needed by loadState. Child chains created while loading get it too. */
    void setProcessorFactory(BaseProcessorFactory* factory) { m_factory = factory; }
    BaseProcessorFactory* getProcessorFactory() const { return m_factory; }

    /** False for a position that names no child. */
    bool getBypass(int position) const;
    /** Ignored for a position that names no child. */
    void setBypass(int position, bool bypass);
    /** -1 when no child is soloed. */
    int getSoloIndex() const { return m_soloIndex.load(); }
    void setSoloIndex(int index) { m_soloIndex.store(index); }

    /** The lock that process and the structural changes take; hold it to make several
        changes in a row that the processing thread sees as one. */
    std::recursive_mutex& getLock() const { return m_lock; }

    /** Why the last loadState failed; empty after a successful one. */
    const std::string& getLoadError() const { return m_loadError; }

    void propertyChanged(int id, const Variant& value) override;

private:
    struct Owner
    {
        BaseAudioProcessor* processor = nullptr;
        int localIndex = -1;
    };

    struct LoadedChain;

    Owner findOwner(int index) const;
    bool isActive(int position) const;
    bool readChain(std::shared_ptr<files::InputStream> stream, LoadedChain& loaded);

    BaseProcessorFactory* m_factory = nullptr;
    mutable std::recursive_mutex m_lock;
    std::vector<std::shared_ptr<BaseAudioProcessor>> m_processors;
    // One atomic per child (not a vector<bool>), so a flag written by the owner never tears
    // the neighbouring ones that process reads.
    std::vector<std::unique_ptr<std::atomic<bool>>> m_bypassFlags;
    std::atomic<int> m_soloIndex{-1};
    std::string m_loadError;
};
} // namespace velmor::audio
