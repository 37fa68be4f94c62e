/*
 * Captures a chain's structure and puts it back, which is how ChainHistory undoes and redoes: the
 * base class asks for the content as a Variant and later hands one back. Both directions hold the
 * chain's lock throughout.
 */
#include "chain/editor/ChainSnapshot.h"

#include "dsp/processor/CompositeAudioProcessor.h"

#include <mutex>

namespace velmor::audio
{
ChainSnapshot ChainSnapshot::capture(const CompositeAudioProcessor& chain)
{
    std::lock_guard<std::recursive_mutex> lock(chain.getLock());
    ChainSnapshot snapshot;
    snapshot.processors = chain.getProcessors();
    for (int i = 0; i < static_cast<int>(snapshot.processors.size()); ++i)
        snapshot.bypass.push_back(chain.getBypass(i));
    snapshot.soloIndex = chain.getSoloIndex();
    return snapshot;
}

void ChainSnapshot::restoreInto(CompositeAudioProcessor& chain) const
{
    std::lock_guard<std::recursive_mutex> lock(chain.getLock());
    while (chain.getNumOfProcessors() > 0)
        chain.removeProcessor(chain.getNumOfProcessors() - 1);
    for (std::size_t i = 0; i < processors.size(); ++i)
    {
        // The chain holds exactly i children at this point, so each insertion appends, and the
        // child exists before its bypass flag is set. A flag missing from a shorter list counts as
        // not bypassed.
        chain.addProcessor(static_cast<int>(i), processors[i]);
        chain.setBypass(static_cast<int>(i), i < bypass.size() && bypass[i]);
    }
    // The solo index refers to a position among the children, so it is set once they are all back.
    chain.setSoloIndex(soloIndex);
}

ChainHistory::ChainHistory(CompositeAudioProcessor& chain, std::function<void()> onRestored)
    : m_chain(chain), m_onRestored(std::move(onRestored))
{
}

Variant ChainHistory::getContentAsVariant() const
{
    return Variant(ChainSnapshot::capture(m_chain));
}

void ChainHistory::setContentFromVariant(const Variant& content)
{
    if (!content.holds<ChainSnapshot>())
        return;
    content.get<ChainSnapshot>().restoreInto(m_chain);
    // restoreInto has released its lock by now, and content of another type returned earlier
    // without this call.
    if (m_onRestored)
        m_onRestored();
}
} // namespace velmor::audio
