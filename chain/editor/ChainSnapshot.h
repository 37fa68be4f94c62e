#pragma once

#include "core/undo/ChangeManager.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmor::audio
{
class BaseAudioProcessor;
class CompositeAudioProcessor;

/** The structure of a chain: its children (the objects themselves, not copies), their bypass
    flags and the solo index. Restoring one puts the same objects back, so open editor windows
    stay with their processors across undo and redo. */
struct ChainSnapshot
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> processors;
    std::vector<bool> bypass;
    int soloIndex = -1;

    static ChainSnapshot capture(const CompositeAudioProcessor& chain);
    /** Replaces the chain's children, flags and solo index under its lock, so the processing
        thread sees either the old chain or the new one. */
    void restoreInto(CompositeAudioProcessor& chain) const;
};

/** Undo and redo of a chain's structure: each step is a ChainSnapshot. */
class ChainHistory : public ChangeManager
{
public:
    /** onRestored is called after an undo or redo changed the chain. */
    ChainHistory(CompositeAudioProcessor& chain, std::function<void()> onRestored);

    Variant getContentAsVariant() const override;
    void setContentFromVariant(const Variant& content) override;

private:
    CompositeAudioProcessor& m_chain;
    std::function<void()> m_onRestored;
};
} // namespace velmor::audio
